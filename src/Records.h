// Records written as tables: one macro per row shape, so a row names what it
// does and never spells out a length or a cast. A pattern's length comes from
// its array's size, which a hand-counted number could disagree with without
// any warning; a hook's address is taken from the function itself.
//
//   FRAGMENT_RECORD(fragCode_find_Thing,
//     REC_SEARCH("\x48\x8b\x05"),     // find the bytes, cursor after them
//     REC_FROM_FIRST(0),              // back to the start of the match
//     REC_STORE(Thing_OrgPtr),        // keep the instruction's target
//     REC_HOOK_CALL(Thing_Hook),      // and send the call to the hook
//     REC_END);
//
// Variants of one finder are a list that fragmentRunFirst walks until one
// record succeeds, as a library table lists what to open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "BlockSearch.h"

// A text literal (or a char array set from one) carries one terminating zero
// that is no part of the pattern; an array of unsigned bytes is all pattern.
template <size_t N>
constexpr int recordPatternLength(const char (&)[N]) {
  return static_cast<int>(N - 1);
}
template <size_t N>
constexpr int recordPatternLength(const unsigned char (&)[N]) {
  return static_cast<int>(N);
}

#define REC_FN_ADDRESS(fn) reinterpret_cast<const void*>(&(fn))

// Bytes: find (within the limit a preceding REC_LIMIT set), compare at the
// cursor, or write over the host's bytes at the cursor.
#define REC_SEARCH(bytes) {FRAGMENT_OP_SEARCH, recordPatternLength(bytes), (bytes)}
#define REC_COMPARE(bytes) {FRAGMENT_OP_COMPARE, recordPatternLength(bytes), (bytes)}
#define REC_WRITE(bytes) {FRAGMENT_OP_WRITE, recordPatternLength(bytes), (bytes)}
// Stands where no pattern is known for a host: it would match anywhere, so
// no finder may run a record that starts with it.
#define REC_NO_PATTERN {FRAGMENT_OP_SEARCH, 0, ""}

// Moving the cursor: by n bytes, to n bytes from the run's first match, a
// window of n bytes for the next search, into or out of register r, or one
// operand-free step (deref, decode, follow a call or jump, debug).
#define REC_SKIP(n) {FRAGMENT_OP_SKIP, (n), nullptr}
#define REC_FROM_FIRST(n) {FRAGMENT_OP_FROMFIRSTHIT, (n), nullptr}
#define REC_LIMIT(n) {FRAGMENT_OP_LIMITSEARCH, (n), nullptr}
#define REC_SETREG(r) {FRAGMENT_OP_SETREG, (r), nullptr}
#define REC_GETREG(r) {FRAGMENT_OP_GETREG, (r), nullptr}
#define REC_STEP(op) {(op), 0, nullptr}
// To the call through the slot at offset n of the table whose address the
// variable base holds (within the limit a preceding REC_LIMIT set).
#define REC_FIND_CALL_TO(base, n) {FRAGMENT_OP_FINDCALLTO, (n), &(base)}

// Storing into a module variable: the decoded target of the instruction at
// the cursor, or what another store op reads there.
#define REC_STORE(var) {FRAGMENT_OP_STOREDECODEDPTR, 0, &(var)}
#define REC_STORE_AS(op, var) {(op), 0, &(var)}

// Hooks: the call or jump at the cursor goes to fn, a span of the host's code
// becomes a call or jump to fn, or another patch op takes fn's address.
#define REC_HOOK_CALL(fn) {FRAGMENT_OP_REPLACECALL, 0, REC_FN_ADDRESS(fn)}
#define REC_HOOK_JMP(fn) {FRAGMENT_OP_REPLACEJMP, 0, REC_FN_ADDRESS(fn)}
#define REC_INSERT_CALL(span, fn) {FRAGMENT_OP_INSERTCALL, (span), REC_FN_ADDRESS(fn)}
#define REC_INSERT_JMP(span, fn) {FRAGMENT_OP_INSERTJMP, (span), REC_FN_ADDRESS(fn)}
#define REC_HOOK_AS(op, fn) {(op), 0, REC_FN_ADDRESS(fn)}

#define REC_END {FRAGMENT_OP_RETURN, 0, nullptr}

// Runs a finder's variants (game builds, platforms) in order until one
// succeeds: 0 then, 1 when none did. What a failed variant stored stays until
// a later one stores over it.
inline int fragmentRunFirst(BlockMem* block, FragmentCode* const* variants, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (FragmentRunCode(block, variants[i]) == 0) return 0;
  return 1;
}
inline int fragmentRunFirst(BlockMem* block, std::initializer_list<FragmentCode*> variants) {
  return fragmentRunFirst(block, variants.begin(), variants.size());
}
inline int fragmentRunFirst(std::initializer_list<FragmentCode*> variants) {
  return fragmentRunFirst(FragmentRunCodeXMem, variants);
}
template <size_t N>
inline int fragmentRunFirst(FragmentCode* const (&variants)[N]) {
  return fragmentRunFirst(FragmentRunCodeXMem, variants, N);
}
