// The fragment records' shape: the ops of the fragment interpreter, one
// instruction (an op with its len and ptr operands), a record and the code
// block records search.
#pragma once

#include <cstddef>
#include <cstdint>

// Every op works at the cursor, which starts at the run's start; the comment
// says what len and ptr mean for it and where the cursor goes. An op whose
// cursor ends null fails the run.
enum FragmentOp : uint8_t {
  // len: pattern length, ptr: pattern. The cursor moves past the first
  // occurrence from the cursor on (in the window LIMITSEARCH gave, if any).
  FRAGMENT_OP_SEARCH = 10,
  // len: window; the next SEARCH or FINDCALLTO looks no further than
  // len bytes (plus the pattern) from the cursor.
  FRAGMENT_OP_LIMITSEARCH = 11,
  // len, ptr: bytes that must stand at the cursor; the cursor moves past them.
  FRAGMENT_OP_COMPARE = 20,
  // len: bytes the cursor moves (negative: back).
  FRAGMENT_OP_SKIP = 30,
  // len: offset; the cursor goes to the run's first match plus len.
  FRAGMENT_OP_FROMFIRSTHIT = 31,
  // the cursor goes to the pointer stored at the cursor.
  FRAGMENT_OP_DEREF = 36,
  // the cursor goes to the address the instruction at the cursor names
  // (call, jmp, rip-relative lea, mov of an immediate).
  FRAGMENT_OP_DECODEPTR = 37,
  // the cursor goes to the target of the jump at the cursor (short or near
  // conditional jump, E9).
  FRAGMENT_OP_FOLLOWJMP = 38,
  // the cursor goes to the target of the E8 call at the cursor.
  FRAGMENT_OP_FOLLOWCALL = 39,
  // len: register 1 or 2, which keeps the cursor.
  FRAGMENT_OP_SETREG = 40,
  // len: register 1 or 2; the cursor goes to what it keeps.
  FRAGMENT_OP_GETREG = 41,
  // ptr: void* variable that receives the cursor.
  FRAGMENT_OP_STOREPTR = 42,
  // ptr: void* variable that receives the address the instruction
  // at the cursor names (as DECODEPTR).
  FRAGMENT_OP_STOREDECODEDPTR = 50,
  // ptr: void* variable that receives the address the 32-bit
  // displacement at the cursor names (counted from its end).
  FRAGMENT_OP_STORERELPTR = 51,
  // ptr: int64_t variable that receives the 32-bit value at the cursor,
  // sign-extended.
  FRAGMENT_OP_STOREINT32 = 52,
  // ptr: uint64_t variable that receives the 64-bit value at the cursor.
  FRAGMENT_OP_STOREINT64 = 53,
  // ptr: void* variable that receives the pointer in the slot the
  // FF 15 / FF 25 at the cursor goes through.
  FRAGMENT_OP_STORESLOTVALUE = 55,
  // ptr: int64_t variable that receives the displacement of the
  // mov (88, 89, 8B) at the cursor.
  FRAGMENT_OP_STOREDISPLACEMENT = 57,
  // ptr: hook; the E8 at the cursor calls a stub to it instead.
  FRAGMENT_OP_REPLACECALL = 60,
  // ptr: value below 4 GiB, written as 32 bits at the cursor.
  FRAGMENT_OP_REPLACEABSOLUTE32 = 62,
  // ptr: value written as 64 bits at the cursor.
  FRAGMENT_OP_REPLACE64 = 63,
  // ptr: variable holding a target; the 32-bit displacement at the
  // cursor is pointed at it.
  FRAGMENT_OP_REPLACEOFFSET32 = 64,
  // ptr: hook; the E9 at the cursor jumps to a stub to it instead.
  FRAGMENT_OP_REPLACEJMP = 65,
  // ptr: new value of the slot the FF 25 at the cursor jumps through.
  FRAGMENT_OP_REPLACEJMPTARGETVAR = 66,
  // ptr: new value of the slot the FF 15 at the cursor calls through.
  FRAGMENT_OP_REPLACECALLTARGETVAR = 67,
  // ptr: hook; the 32-bit field at the cursor gets the address of
  // a stub to it (a stub below 4 GiB).
  FRAGMENT_OP_TRAMPOLINEABSOLUTE32 = 68,
  // the run succeeds.
  FRAGMENT_OP_RETURN = 90,
  // logs the cursor; a run that ends after it succeeds.
  FRAGMENT_OP_DEBUG = 99,
  // len, ptr: bytes written at the cursor; the cursor moves past them.
  FRAGMENT_OP_WRITE = 101,
  // len: bytes of host code (at least 5) replaced by a call to a stub to
  // ptr, padded with nops.
  FRAGMENT_OP_INSERTCALL = 102,
  // len: bytes of host code (at least 5) replaced by a jump to a stub to
  // ptr, padded with nops.
  FRAGMENT_OP_INSERTJMP = 103,
  // ptr: variable holding a base, len: offset; the cursor moves past the
  // first FF 15 call through the slot at base + len (in the LIMITSEARCH window).
  FRAGMENT_OP_FINDCALLTO = 140,
};

struct FragmentInstructions {
  uint8_t type;
  int len;
  const void* ptr;
};

struct FragmentCode {
  const char* name;
  const char* regionname;
  int hit;
  size_t instructioncount;
  FragmentInstructions* instructions;
};

struct BlockMem {
  uint8_t* memptr;
  size_t memlen;
  uint8_t debug;
  uint64_t oldmemflags;
};

// Declares a record whose name is its identifier, acting on one match.
#define FRAGMENT_RECORD(ident, ...)                                              \
  static FragmentInstructions ident##_instructions[] = {__VA_ARGS__};            \
  FragmentCode ident = {#ident, nullptr, 1,                                      \
                        sizeof(ident##_instructions) / sizeof(FragmentInstructions), \
                        ident##_instructions}

