// The fragment interpreter: every op over small synthetic buffers, the retry
// loop, the instruction decoders and the call-site search.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "Trampoline.h"
#include "platform.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writing ops patch this buffer: it lies in the test binary's .bss, within
// 32-bit reach of the stub region placed just below the binary.
alignas(16) uint8_t gCode[512];

// Variables that records store into.
uint8_t* gCursor;
// Target of the store ops. Each case resets it to 0x5151 first, so a store that did not happen
// leaves that value.
int64_t gValue;

constexpr uint8_t kX = 0xC3;  // filler that no pattern below contains

// Builds one instruction. Ops that take no length or pointer get 0 and null.
FragmentInstructions op(uint8_t type, int len = 0, const void* ptr = nullptr) { return {type, len, ptr}; }

// Every byte not copied in keeps the kX filler. The empty check keeps a null data() pointer away
// from memcpy.
void fillCode(const Bytes& bytes) {
  memset(gCode, kX, sizeof(gCode));
  if (!bytes.empty()) memcpy(gCode, bytes.data(), bytes.size());
}

// Runs the instructions once over gCode[0 .. blocklen) from gCode.
int runInner(std::vector<FragmentInstructions> ins, size_t blocklen, uint8_t** firsthit = nullptr,
             const char* name = "testrecord") {
  // The block covers only gCode[0 .. blocklen), so searches stop there even though gCode is 512
  // bytes long.
  BlockMem block{gCode, blocklen, 0, 0};
  // A hit count of 1 asks for one site. The FragmentCode only points into ins, which lives until
  // the run returns.
  FragmentCode code{name, nullptr, 1, ins.size(), ins.data()};
  uint8_t* hit = nullptr;
  // Runs the record from gCode. hit receives the first match, and stays null when nothing matched.
  int rc = FragmentRunCodeInner(&block, gCode, &code, &hit);
  if (firsthit) *firsthit = hit;
  return rc;
}

const uint8_t kPatAB[] = {0xAA, 0xBB};
const uint8_t kPatABC[] = {0xAA, 0xBB, 0xCC};
const uint8_t kPatDD[] = {0xDD};

// ---- ops that move the cursor ---------------------------------------------------

struct CursorCase {
  const char* what;
  Bytes bytes;                          // at gCode, the rest is filler
  std::vector<FragmentInstructions> ins;  // STOREPTR and RETURN are appended
  size_t blocklen;
  int rc;
  long cursor;          // expected cursor as an offset into gCode (when rc == 0)
  long firsthit;        // expected first hit offset, -1 for none
  const char* message;  // expected level-0 message, nullptr for a quiet run
};

// Places tail at offset bytes of filler: at(7, {AA, BB, CC}) gives AA BB CC at offsets 7 to 9.
Bytes at(size_t offset, Bytes tail) {
  Bytes b(offset, kX);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A window of 20 finds a match starting 20 bytes on but not one starting 21 bytes on. A successful
// SEARCH clears the window, but COMPARE does not: after the compare, DD lies 3 bytes on and the
// window of 2 makes the search fail. A COMPARE match also sets the first hit. For FROMFIRSTHIT, DD
// is found at 11 and -2 gives 9. For the registers, 3 and 7 are saved, register 1 brings back 3,
// and a skip of 1 gives 4.
TEST(FragmentOps, CursorMovingOpsTable) {
  // Jump targets are counted from the end of the instruction. 74 F0 at 10 gives 12 - 16 = -4, 7F
  // 03 at 10 gives 12 + 3 = 15, E9 10 at 1 gives 6 + 16 = 22, 0F 8F with -6 at 1 gives 7 - 6 = 1,
  // and E8 08 at 2 gives 7 + 8 = 15. The lea at 4 gives 4 + 7 + 0x10. Quiet failures log nothing,
  // while loud ones log the record's name with the reason.
  const CursorCase cases[] = {
      {"search finds the pattern and moves past it", at(7, {0xAA, 0xBB, 0xCC}), {op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 64, 0, 10, 7, nullptr},
      {"search without a match fails quietly", at(7, {0xAA, 0xBB, 0x00}), {op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 64, 1, 0, -1, nullptr},
      {"search does not look past the block", at(62, {0xAA, 0xBB, 0xCC}), {op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 64, 1, 0, -1, nullptr},
      {"search longer than the room fails quietly", {}, {op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 2, 1, 0, -1, nullptr},
      {"empty pattern matches at the cursor", {}, {op(FRAGMENT_OP_SKIP, 5), op(FRAGMENT_OP_SEARCH, 0, kPatABC)}, 64, 0, 5, 5, nullptr},
      {"window 20 finds a match 20 bytes on", at(20, {0xAA, 0xBB, 0xCC}), {op(FRAGMENT_OP_LIMITSEARCH, 20), op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 64, 0, 23, 20, nullptr},
      {"window 20 misses a match 21 bytes on", at(21, {0xAA, 0xBB, 0xCC}), {op(FRAGMENT_OP_LIMITSEARCH, 20), op(FRAGMENT_OP_SEARCH, 3, kPatABC)}, 64, 1, 0, -1, nullptr},
      {"a successful search clears the window", at(0, {0xAA, 0xBB, 0x01, 0x01, 0x01, 0x01, 0x01, 0xDD}), {op(FRAGMENT_OP_LIMITSEARCH, 1), op(FRAGMENT_OP_SEARCH, 2, kPatAB), op(FRAGMENT_OP_SEARCH, 1, kPatDD)}, 64, 0, 8, 0, nullptr},
      {"compare keeps the window", at(0, {0xAA, 0xBB, 0x01, 0x01, 0x01, 0xDD}), {op(FRAGMENT_OP_LIMITSEARCH, 2), op(FRAGMENT_OP_COMPARE, 2, kPatAB), op(FRAGMENT_OP_SEARCH, 1, kPatDD)}, 64, 1, 0, 0, nullptr},
      {"compare equal moves past", at(4, {0xAA, 0xBB}), {op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_COMPARE, 2, kPatAB)}, 64, 0, 6, 4, nullptr},
      {"compare differing fails quietly", at(4, {0xAA, 0xBC}), {op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_COMPARE, 2, kPatAB)}, 64, 1, 0, -1, nullptr},
      {"compare beyond the room fails quietly", at(4, {0xAA, 0xBB}), {op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_COMPARE, 2, kPatAB)}, 5, 1, 0, -1, nullptr},
      {"first hit is the first match only", at(2, {0xAA, 0xBB, 0xDD}), {op(FRAGMENT_OP_SEARCH, 2, kPatAB), op(FRAGMENT_OP_SEARCH, 1, kPatDD)}, 64, 0, 5, 2, nullptr},
      {"skip backwards", {}, {op(FRAGMENT_OP_SKIP, 10), op(FRAGMENT_OP_SKIP, -3)}, 64, 0, 7, -1, nullptr},
      {"from first hit", at(9, {0xAA, 0xBB, 0xDD}), {op(FRAGMENT_OP_SEARCH, 1, kPatDD), op(FRAGMENT_OP_SEARCH, 0, kPatDD), op(FRAGMENT_OP_FROMFIRSTHIT, -2)}, 64, 0, 9, 11, nullptr},
      {"from first hit without one is null: quiet failure", {}, {op(FRAGMENT_OP_FROMFIRSTHIT, 0)}, 64, 1, 0, -1, nullptr},
      {"from first hit without one, offset back: quiet failure", {}, {op(FRAGMENT_OP_FROMFIRSTHIT, -5)}, 64, 1, 0, -1, nullptr},
      {"from first hit without one, offset on: quiet failure", {}, {op(FRAGMENT_OP_SKIP, 8), op(FRAGMENT_OP_FROMFIRSTHIT, 3)}, 64, 1, 0, -1, nullptr},
      {"short conditional jump backwards", at(10, {0x74, 0xF0}), {op(FRAGMENT_OP_SKIP, 10), op(FRAGMENT_OP_FOLLOWJMP)}, 64, 0, -4, -1, nullptr},
      {"short conditional jump 7F", at(10, {0x7F, 0x03}), {op(FRAGMENT_OP_SKIP, 10), op(FRAGMENT_OP_FOLLOWJMP)}, 64, 0, 15, -1, nullptr},
      {"near jump", at(1, {0xE9, 0x10, 0x00, 0x00, 0x00}), {op(FRAGMENT_OP_SKIP, 1), op(FRAGMENT_OP_FOLLOWJMP)}, 64, 0, 22, -1, nullptr},
      {"near conditional jump 0F 8F", at(1, {0x0F, 0x8F, 0xFA, 0xFF, 0xFF, 0xFF}), {op(FRAGMENT_OP_SKIP, 1), op(FRAGMENT_OP_FOLLOWJMP)}, 64, 0, 1, -1, nullptr},
      {"EB is not followed", {0xEB, 0x05}, {op(FRAGMENT_OP_FOLLOWJMP)}, 64, 1, 0, -1, "FAILED TO RUN FRAGMENTCODE testrecord, can't follow jmp at "},
      {"0F 90 is not a jump", {0x0F, 0x90, 0, 0, 0, 0}, {op(FRAGMENT_OP_FOLLOWJMP)}, 64, 1, 0, -1, "can't follow jmp at "},
      {"call", at(2, {0xE8, 0x08, 0x00, 0x00, 0x00}), {op(FRAGMENT_OP_SKIP, 2), op(FRAGMENT_OP_FOLLOWCALL)}, 64, 0, 15, -1, nullptr},
      {"a jump is no call", {0xE9, 0, 0, 0, 0}, {op(FRAGMENT_OP_FOLLOWCALL)}, 64, 1, 0, -1, "FAILED TO RUN FRAGMENTCODE testrecord, can't follow call at "},
      {"registers keep positions", {}, {op(FRAGMENT_OP_SKIP, 3), op(FRAGMENT_OP_SETREG, 1), op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_SETREG, 2), op(FRAGMENT_OP_GETREG, 1), op(FRAGMENT_OP_SKIP, 1)}, 64, 0, 4, -1, nullptr},
      {"register 2", {}, {op(FRAGMENT_OP_SKIP, 3), op(FRAGMENT_OP_SETREG, 2), op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_GETREG, 2)}, 64, 0, 3, -1, nullptr},
      {"a register never set is null: quiet failure", {}, {op(FRAGMENT_OP_GETREG, 2)}, 64, 1, 0, -1, nullptr},
      {"setreg 0", {}, {op(FRAGMENT_OP_SETREG, 0)}, 64, 1, 0, -1, "FAILED TO RUN FRAGMENTCODE testrecord, FRAGMENT_OP_SETREG unknown register"},
      {"setreg 3", {}, {op(FRAGMENT_OP_SETREG, 3)}, 64, 1, 0, -1, "FRAGMENT_OP_SETREG unknown register"},
      {"getreg 3", {}, {op(FRAGMENT_OP_GETREG, 3)}, 64, 1, 0, -1, "FAILED TO RUN FRAGMENTCODE testrecord, FRAGMENT_OP_GETREG unknown register"},
      {"decodeptr of a lea", at(4, {0x48, 0x8D, 0x05, 0x10, 0x00, 0x00, 0x00}), {op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_DECODEPTR)}, 64, 0, 4 + 0x17, -1, nullptr},
      {"decodeptr of an unknown instruction fails", {0x90, 0x90, 0x90}, {op(FRAGMENT_OP_DECODEPTR)}, 64, 1, 0, -1, "can't get pointer from call, lea, jmp, mov at "},
      {"deref of a null pointer: quiet failure", {0, 0, 0, 0, 0, 0, 0, 0}, {op(FRAGMENT_OP_DEREF)}, 64, 1, 0, -1, nullptr},
      {"unknown op", {}, {op(12)}, 64, 1, 0, -1, "FAILED TO RUN FRAGMENTCODE testrecord, unknown op type detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fillCode(c.bytes);
    std::vector<FragmentInstructions> ins = c.ins;
    // STOREPTR records the final cursor in gCursor. RETURN is needed because a run without it
    // fails.
    ins.push_back(op(FRAGMENT_OP_STOREPTR, 0, &gCursor));
    ins.push_back(op(FRAGMENT_OP_RETURN));
    gCursor = nullptr;
    LogCapture log;
    uint8_t* hit = nullptr;
    EXPECT_EQ(runInner(ins, c.blocklen, &hit), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(gCursor, gCode + c.cursor);
    }
    // The first hit is checked on failures too. It stays null on quiet failures, except in the
    // window case where COMPARE set it before the later search failed.
    EXPECT_EQ(hit, c.firsthit < 0 ? nullptr : gCode + c.firsthit);
    // A loud failure logs its message and shows exactly one dialog. A quiet one logs nothing at
    // all.
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.all();
      EXPECT_EQ(recordedDialogs().size(), 1u);
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST(FragmentOps, DerefFollowsThePointerAtTheCursor) {
  memset(gCode, kX, sizeof(gCode));
  // The 8-byte pointer stored at gCode + 8 is what DEREF reads, so the cursor must end up on gCode
  // + 40.
  uint8_t* target = gCode + 40;
  memcpy(gCode + 8, &target, sizeof(target));
  gCursor = nullptr;
  EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 8), op(FRAGMENT_OP_DEREF), op(FRAGMENT_OP_STOREPTR, 0, &gCursor),
                      op(FRAGMENT_OP_RETURN)},
                     64),
            0);
  EXPECT_EQ(gCursor, target);
}

// RETURN stops the run, so the STOREPTR after it never runs. A run that ends without RETURN fails
// with a message and one dialog, and an empty list fails the same way.
TEST(FragmentOps, ReturnEndsTheRunAndIsRequired) {
  fillCode({});
  {
    LogCapture log;
    gCursor = nullptr;
    EXPECT_EQ(runInner({op(FRAGMENT_OP_RETURN), op(FRAGMENT_OP_STOREPTR, 0, &gCursor)}, 64), 0);
    EXPECT_EQ(gCursor, nullptr) << "instructions after RETURN ran";
    EXPECT_TRUE(log.messages().empty());
  }
  {
    LogCapture log;
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 1)}, 64, nullptr, "noreturn"), 1);
    EXPECT_TRUE(log.contains("FAILED TO RUN FRAGMENTCODE noreturn, FRAGMENT_OP_RETURN not executed")) << log.all();
    ASSERT_EQ(recordedDialogs().size(), 1u);
    EXPECT_NE(recordedDialogs()[0].text.find("FRAGMENT_OP_RETURN not executed"), std::string::npos);
  }
  {
    LogCapture log;
    EXPECT_EQ(runInner({}, 64, nullptr, "empty"), 1);
    EXPECT_TRUE(log.contains("FAILED TO RUN FRAGMENTCODE empty, FRAGMENT_OP_RETURN not executed")) << log.all();
  }
  {
    // DEBUG marks the program done: no RETURN needed.
    LogCapture log;
    // DEBUG ends the run with success and logs the cursor (gCode + 4), the first hit (still null)
    // and the window (7).
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 4), op(FRAGMENT_OP_LIMITSEARCH, 7), op(FRAGMENT_OP_DEBUG)}, 64,
                       nullptr, "dbg"),
              0);
    char expected[128];
    snprintf(expected, sizeof expected, "Debug dbg, memptr: %p, firsthitptr: %p , limitsearchoffset: 7",
             static_cast<void*>(gCode + 4), static_cast<void*>(nullptr));
    EXPECT_TRUE(log.contains(expected)) << log.all();
    EXPECT_FALSE(log.contains("RETURN not executed"));
  }
}

// ---- ops that store into module variables ---------------------------------------

struct StoreCase {
  const char* what;
  Bytes bytes;  // at gCode + 8; the cursor starts there
  uint8_t type;
  int rc;
  bool relative;     // expected value is an offset into gCode
  int64_t expected;  // stored value (when rc == 0 or stated)
  const char* message;
};

// Relative pointers are counted from the end of the 4-byte field: 8 + 4 + 0x10 forwards, and 8 + 4
// - 12 = 0 for F4 FF FF FF. The decoded lea gives 8 + 7 + 0x20. A decode that fails stores null,
// which replaces 0x5151. A failed displacement decode stores nothing, so 0x5151 remains. A
// register move succeeds with a displacement of 0, and F8 as disp8 gives -8.
TEST(FragmentOps, StoreOpsTable) {
  const StoreCase cases[] = {
      {"int32 sign-extended", {0xFE, 0xFF, 0xFF, 0xFF}, FRAGMENT_OP_STOREINT32, 0, false, -2, nullptr},
      {"int32 positive", {0x78, 0x56, 0x34, 0x12}, FRAGMENT_OP_STOREINT32, 0, false, 0x12345678, nullptr},
      {"int64", {1, 2, 3, 4, 5, 6, 7, 0x88}, FRAGMENT_OP_STOREINT64, 0, false, static_cast<int64_t>(0x8807060504030201ull), nullptr},
      {"relative pointer forwards", {0x10, 0, 0, 0}, FRAGMENT_OP_STORERELPTR, 0, true, 8 + 4 + 0x10, nullptr},
      {"relative pointer backwards", {0xF4, 0xFF, 0xFF, 0xFF}, FRAGMENT_OP_STORERELPTR, 0, true, 0, nullptr},
      {"pointer at the cursor", {}, FRAGMENT_OP_STOREPTR, 0, true, 8, nullptr},
      {"decoded lea", {0x48, 0x8D, 0x0D, 0x20, 0, 0, 0}, FRAGMENT_OP_STOREDECODEDPTR, 0, true, 8 + 7 + 0x20, nullptr},
      {"decoded failure stores null", {0x48, 0x8D, 0x45, 0xF8}, FRAGMENT_OP_STOREDECODEDPTR, 1, false, 0, "can't get pointer from lea at "},
      {"displacement disp8", {0x48, 0x8B, 0x45, 0xF8}, FRAGMENT_OP_STOREDISPLACEMENT, 0, false, -8, nullptr},
      {"displacement disp32", {0x48, 0x8B, 0x87, 0x10, 0x01, 0x00, 0x00}, FRAGMENT_OP_STOREDISPLACEMENT, 0, false, 0x110, nullptr},
      {"register move has none", {0x48, 0x89, 0xC8}, FRAGMENT_OP_STOREDISPLACEMENT, 0, false, 0, nullptr},
      {"not a mov", {0x48, 0x8D, 0x45, 0xF8}, FRAGMENT_OP_STOREDISPLACEMENT, 1, false, 0x5151, "FAILED TO RUN FRAGMENTCODE testrecord, can't decode mov displacement at "},
      {"slot of an indirect call", {0xFF, 0x15, 0x02, 0, 0, 0}, FRAGMENT_OP_STORESLOTVALUE, 0, true, 64, nullptr},
      {"slot of an indirect jump", {0xFF, 0x25, 0x02, 0, 0, 0}, FRAGMENT_OP_STORESLOTVALUE, 0, true, 64, nullptr},
      {"no indirect call", {0xFF, 0x35, 0x02, 0, 0, 0}, FRAGMENT_OP_STORESLOTVALUE, 1, false, 0x5151, "FAILED TO RUN FRAGMENTCODE testrecord, can't follow store pointer from call/jmp at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fillCode(at(8, c.bytes));
    // The slot of the indirect cases (8 + 6 + 2 = 16) holds gCode + 64.
    if (c.type == FRAGMENT_OP_STORESLOTVALUE) {
      uint8_t* v = gCode + 64;
      memcpy(gCode + 16, &v, sizeof(v));
    }
    // 0x5151 shows whether the op stored anything, since no case expects that value from a real
    // store.
    gValue = 0x5151;
    LogCapture log;
    // The cursor starts at gCode + 8 and the block is 128 bytes, so the slot at 16 and the target
    // gCode + 64 both lie inside it.
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 8), op(c.type, 0, &gValue), op(FRAGMENT_OP_RETURN)}, 128), c.rc);
    // Relative expectations are offsets that become addresses in gCode. The others are compared as
    // plain values.
    const int64_t expected = c.relative ? reinterpret_cast<int64_t>(gCode + c.expected) : c.expected;
    EXPECT_EQ(gValue, expected);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.all();
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

// ---- the decoders -----------------------------------------------------------------

struct DecodeCase {
  Bytes bytes;
  bool relative;  // the result is p + value
  int64_t value;
  const char* message;  // set when the decode fails
};

// Relative results are counted from the end of the instruction. E8 with 0x10 gives 5 + 0x10 =
// 0x15, and E9 with -16 gives 5 - 16 = -11. FF 15 with 0x10 gives 6 + 0x10 = 0x16, and FF 25 with
// -6 gives 0. The lea with 0x10 gives 7 + 0x10 = 0x17, and 4C 8D with 0x100 gives 0x107.
// Immediates are returned as values, with FFFFFFFF sign-extended to -1. Register-relative forms
// such as [rbp-8] yield no pointer.
TEST(Decoders, DecodePointerFromInstructionTable) {
  const DecodeCase cases[] = {
      {{0xE8, 0x10, 0, 0, 0}, true, 0x15, nullptr},
      {{0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, true, -11, nullptr},
      {{0xFF, 0x15, 0x10, 0, 0, 0}, true, 0x16, nullptr},
      {{0xFF, 0x25, 0xFA, 0xFF, 0xFF, 0xFF}, true, 0, nullptr},
      {{0xB8, 0x44, 0x33, 0x22, 0x11}, false, 0x11223344, nullptr},
      {{0xBF, 0xFF, 0xFF, 0xFF, 0xFF}, false, -1, nullptr},
      {{0x48, 0xC7, 0x05, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, false, 0x12345678, nullptr},
      {{0x48, 0xC7, 0x3D, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, false, -2, nullptr},
      {{0x48, 0xC7, 0xC0, 1, 0, 0, 0}, false, 0, "FAILED TO RUN FRAGMENTCODE dec, can't get pointer from mov at "},
      {{0x48, 0x8D, 0x05, 0x10, 0, 0, 0}, true, 0x17, nullptr},
      {{0x48, 0x8B, 0x15, 0xF9, 0xFF, 0xFF, 0xFF}, true, 0, nullptr},
      {{0x48, 0x89, 0x07, 0x01, 0, 0, 0}, true, 8, nullptr},
      {{0x48, 0x8D, 0x45, 0xF8}, false, 0, "FAILED TO RUN FRAGMENTCODE dec, can't get pointer from lea at "},
      {{0x49, 0xC7, 0x00, 0x10, 0x20, 0, 0}, false, 0x2010, nullptr},
      {{0x49, 0xC7, 0x03, 0x01, 0, 0, 0}, false, 1, nullptr},
      {{0x49, 0xC7, 0x06, 0xFF, 0xFF, 0xFF, 0xFF}, false, -1, nullptr},
      {{0x49, 0xC7, 0x07, 0x02, 0, 0, 0}, false, 2, nullptr},
      {{0x49, 0xC7, 0x04, 0x24, 0, 0, 0, 0}, false, 0, "FAILED TO RUN FRAGMENTCODE dec, can't get pointer from mov (0x49 0xC7) at "},
      {{0x49, 0xC7, 0x05, 0x10, 0, 0, 0}, false, 0, "can't get pointer from mov (0x49 0xC7) at "},
      {{0x4C, 0x8D, 0x0D, 0x00, 0x01, 0, 0}, true, 0x107, nullptr},
      {{0x49, 0x8D, 0x05, 0x00, 0x01, 0, 0}, true, 0x107, nullptr},
      {{0xFF, 0x8D, 0x35, 0x01, 0, 0, 0}, true, 8, nullptr},
      {{0x4C, 0x8D, 0x4C, 0x24, 0x7D}, false, 0, "FAILED TO RUN FRAGMENTCODE dec, can't get pointer from lea at "},
      {{0x90, 0x90, 0x90}, false, 0, "FAILED TO RUN FRAGMENTCODE dec, can't get pointer from call, lea, jmp, mov at "},
      {{0xFF, 0xD0, 0x90}, false, 0, "can't get pointer from call, lea, jmp, mov at "},
      {{0x49, 0x89, 0xC0}, false, 0, "can't get pointer from call, lea, jmp, mov at "},
  };
  FragmentCode code{"dec", nullptr, 1, 0, nullptr};
  for (const auto& c : cases) {
    Bytes b = c.bytes;
    // Padding to 16 bytes keeps every decoder read inside the vector, whatever length an
    // instruction turns out to have.
    b.resize(16, 0x90);
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    LogCapture log;
    void* r = DecodePointerFromInstruction(b.data(), &code);
    if (c.message) {
      EXPECT_EQ(r, nullptr);
      EXPECT_TRUE(log.contains(c.message)) << log.all();
      // The message must name the decoded address, so the whole "at %p" text is checked too.
      char where[32];
      snprintf(where, sizeof where, "at %p", static_cast<void*>(b.data()));
      EXPECT_TRUE(log.contains(where)) << log.all();
      EXPECT_EQ(recordedDialogs().size(), 1u);
    } else {
      // A relative result is b.data() plus the value. An absolute one goes through intptr_t so
      // that -1 becomes an all-ones address.
      const void* expected = c.relative ? static_cast<const void*>(b.data() + c.value)
                                        : reinterpret_cast<const void*>(static_cast<intptr_t>(c.value));
      EXPECT_EQ(r, expected);
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

// Each accepted prefix is placed twice, so the result b + 2 shows that repeated prefixes are all
// skipped. The rejected bytes sit just outside the accepted ranges (0x3F and 0x50 around 0x40 to
// 0x4F, 0x63 and 0x68 around 0x64 to 0x67, 0xF1 between 0xF0 and 0xF2) and are left in place.
TEST(Decoders, SkipRexMemPrefix) {
  const Bytes prefixes = {0x26, 0x2E, 0x36, 0x3E, 0x40, 0x48, 0x4F, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  for (uint8_t pfx : prefixes) {
    const uint8_t b[] = {pfx, pfx, 0x8B};
    EXPECT_EQ(skipRexMemPrefix(b), b + 2) << std::hex << int(pfx);
  }
  for (uint8_t other : {0x3F, 0x50, 0x63, 0x68, 0xF1, 0x0F, 0x8B}) {
    const uint8_t b[] = {other, 0x48};
    EXPECT_EQ(skipRexMemPrefix(b), b) << std::hex << int(other);
  }
}

// The last case skips two prefixes and sign-extends its disp32 0x80000000 to -0x80000000. Bytes
// that are not an accepted move, here a lea and a C7 store, return false and leave out at 0x5151.
TEST(Decoders, DecodeDisplacementFromInstructionTable) {
  struct Case {
    Bytes bytes;
    bool ok;
    int64_t disp;
  } const cases[] = {
      {{0x48, 0x8B, 0x45, 0xF8}, true, -8},
      {{0x48, 0x8B, 0x87, 0x10, 0x01, 0x00, 0x00}, true, 0x110},
      {{0x48, 0x89, 0xC8}, true, 0},
      {{0x88, 0x41, 0x7F}, true, 0x7F},
      {{0x89, 0x44, 0x24, 0x0C}, true, 0x0C},                       // SIB, disp8
      {{0x8B, 0x84, 0x24, 0x00, 0xFF, 0xFF, 0xFF}, true, -256},     // SIB, disp32
      {{0x8B, 0x04, 0x24}, true, 0},                                // SIB, mod 00
      {{0x8B, 0x05, 0x34, 0x12, 0x00, 0x00}, true, 0x1234},         // rip-relative
      {{0x8B, 0x00}, true, 0},                                      // mod 00 without displacement
      {{0x66, 0x41, 0x89, 0x46, 0x02}, true, 2},                    // prefixes skipped
      {{0xF3, 0x2E, 0x4C, 0x8B, 0xB7, 0x00, 0x00, 0x00, 0x80}, true, INT64_C(-0x80000000)},
      {{0x48, 0x8D, 0x45, 0xF8}, false, 0},
      {{0xC7, 0x45, 0xF8, 0, 0, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    Bytes b = c.bytes;
    // Zero padding keeps reads past a short instruction inside the buffer.
    b.resize(16, 0);
    int64_t out = 0x5151;
    EXPECT_EQ(DecodeDisplacementFromInstruction(b.data(), &out), c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(out, c.ok ? c.disp : 0x5151) << testing::PrintToString(c.bytes);
  }
}

// ---- the indirect-call search ----------------------------------------------------------

// An FF 15 at b[at] whose slot is b + slotoffset.
void putIndirectCall(Bytes& b, size_t at, long slotoffset) {
  // The displacement is counted from the end of the 6-byte call, so a call at 10 to slot 1000
  // stores 1000 - 10 - 6 = 984.
  int32_t rel = static_cast<int32_t>(slotoffset - static_cast<long>(at) - 6);
  b[at] = 0xFF;
  b[at + 1] = 0x15;
  memcpy(&b[at + 2], &rel, 4);
}

TEST(Decoders, FindRelativeCallToLocation) {
  Bytes b(200, 0x90);
  putIndirectCall(b, 10, 1000);  // another slot
  b[30] = 0xFF;                  // FF FF 15: the pair starts one byte on
  putIndirectCall(b, 31, 500);
  putIndirectCall(b, 60, 500);   // a later call through the same slot
  const uint8_t* slot = b.data() + 500;
  // The earliest matching call wins: 31 comes before the second call at 60 through the same slot.
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data(), b.size()), b.data() + 31);
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data() + 32, b.size() - 32), b.data() + 60);
  EXPECT_EQ(findRelativeCallToLocation(b.data() + 1000, b.data(), b.size()), b.data() + 10);
  // A slot one byte off the real one matches nothing.
  EXPECT_EQ(findRelativeCallToLocation(b.data() + 999, b.data(), b.size()), nullptr);
  // The call must lie wholly inside the searched range.
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data() + 32, 33), nullptr);
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data() + 32, 34), b.data() + 60);
  // Five bytes or fewer hold no call.
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data() + 60, 5), nullptr);
  EXPECT_EQ(findRelativeCallToLocation(slot, b.data() + 60, 6), b.data() + 60);

  // A slot whose calls overlap: FF 15 FF 15 ... where the first call's
  // displacement bytes start another pair.
  Bytes o(64, 0x90);
  putIndirectCall(o, 4, 40);
  putIndirectCall(o, 6, 50);  // overwrites the first call's displacement
  // Writing the second call overwrote the first call's displacement, so only the pair starting at
  // 6, inside the first call's bytes, still reaches the slot at 50.
  EXPECT_EQ(findRelativeCallToLocation(o.data() + 50, o.data(), o.size()), o.data() + 6);
}

TEST(FragmentOps, FindCallToUsesTheSlotVariableAndWindow) {
  Bytes b(64, kX);
  putIndirectCall(b, 20, 200);
  fillCode(b);
  static uint8_t* slotbase;
  slotbase = gCode + 190;  // + len 10 = the slot
  const struct {
    int window;
    int skip;
    size_t blocklen;
    int rc;
  } cases[] = {
      {0, 0, 128, 0},   // whole room
      {26, 0, 128, 0},  // window reaches the call's last byte
      {25, 0, 128, 1},  // one short
      {0, 21, 128, 1},  // cursor past the call
      {0, 0, 25, 1},    // block ends inside the call
      {0, 123, 128, 1}, // room of 5
  };
  for (const auto& c : cases) {
    // Combines window and skip into one number for the trace, for example 26000 for a window of
    // 26.
    SCOPED_TRACE(c.window * 1000 + c.skip);
    LogCapture log;
    uint8_t* hit = nullptr;
    gCursor = nullptr;
    // FINDCALLTO reads the base from slotbase and adds the length to get the slot. After a match,
    // the first hit is the call's start and the cursor is just past its six bytes.
    int rc = runInner({op(FRAGMENT_OP_SKIP, c.skip), op(FRAGMENT_OP_LIMITSEARCH, c.window),
                       op(FRAGMENT_OP_FINDCALLTO, 10, &slotbase), op(FRAGMENT_OP_STOREPTR, 0, &gCursor),
                       op(FRAGMENT_OP_RETURN)},
                      c.blocklen, &hit);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(hit, gCode + 20);
      EXPECT_EQ(gCursor, gCode + 26);
    }
    // Every case, including the failures, must log nothing: a call that cannot be found is a quiet
    // failure.
    EXPECT_TRUE(log.messages().empty()) << log.all();
  }
}

// ---- the retry loop -----------------------------------------------------------------------

const uint8_t kSite[] = {0xAA, 0xBB};
const uint8_t kGood[] = {0x01};
const uint8_t kPatch[] = {0xEE};

// Finds AA BB 01 and writes EE over the 01.
FragmentInstructions gPatchSites[] = {
    {FRAGMENT_OP_SEARCH, 2, kSite}, {FRAGMENT_OP_COMPARE, 1, kGood}, {FRAGMENT_OP_SKIP, -1, nullptr},
    {FRAGMENT_OP_WRITE, 1, kPatch}, {FRAGMENT_OP_RETURN, 0, nullptr}};

// Sites are tried in address order until hit sites are patched. A candidate whose compare fails is
// skipped and the search goes on past it. When fewer good sites exist than wanted, the patches
// already made are put back. A hit count of 0 patches nothing and still succeeds.
TEST(FragmentRunCode, RunsUntilTheWantedNumberOfSitesIsPatched) {
  struct Case {
    const char* what;
    std::vector<size_t> good;  // sites AA BB 01
    std::vector<size_t> bad;   // sites AA BB 02 (search matches, compare does not)
    int hit;
    int rc;
    std::vector<size_t> patched;
  } const cases[] = {
      {"one site", {10}, {}, 1, 0, {10}},
      {"two sites patched in address order", {10, 40}, {}, 2, 0, {10, 40}},
      {"second site missing: the first patch is put back", {10}, {}, 2, 1, {}},
      {"a failing candidate is skipped", {40}, {10}, 1, 0, {40}},
      {"only failing candidates", {}, {10, 40}, 1, 1, {}},
      {"hit 0 runs nothing", {10}, {}, 0, 0, {}},
      {"only the first of two sites for hit 1", {10, 40}, {}, 1, 0, {10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the 64 bytes the block covers are reset between cases.
    memset(gCode, kX, 64);
    for (size_t s : c.good) gCode[s] = 0xAA, gCode[s + 1] = 0xBB, gCode[s + 2] = 0x01;
    for (size_t s : c.bad) gCode[s] = 0xAA, gCode[s + 1] = 0xBB, gCode[s + 2] = 0x02;
    BlockMem block{gCode, 64, 0, 0};
    FragmentCode code{"patchsites", nullptr, c.hit, 5, gPatchSites};
    LogCapture log;
    EXPECT_EQ(FragmentRunCode(&block, &code), c.rc);
    for (size_t s : c.good) {
      bool want = std::find(c.patched.begin(), c.patched.end(), s) != c.patched.end();
      EXPECT_EQ(gCode[s + 2], want ? 0xEE : 0x01) << "site " << s;
    }
    // Bad sites must keep their 02, since the compare that rejects them comes before any write.
    for (size_t s : c.bad) EXPECT_EQ(gCode[s + 2], 0x02);
    // Compare failures are quiet, so even the failing cases log nothing.
    EXPECT_TRUE(log.messages().empty()) << log.all();
  }
}

TEST(FragmentRunCode, FromFirstHitBeforeAnyMatchFailsTheRecord) {
  // The decode after the jump back would read at (null - 5) if the run went on.
  static void* decoded = &decoded;
  FragmentInstructions ins[] = {{FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
                                {FRAGMENT_OP_STOREDECODEDPTR, 0, &decoded},
                                {FRAGMENT_OP_RETURN, 0, nullptr}};
  fillCode(at(5, {0xE8, 0, 0, 0, 0}));
  BlockMem block{gCode, 64, 0, 0};
  FragmentCode code{"nofirsthit", nullptr, 1, 3, ins};
  LogCapture log;
  // The record fails with no message logged, and the unchanged variable shows that the store after
  // the jump back never ran.
  EXPECT_EQ(FragmentRunCode(&block, &code), 1);
  EXPECT_EQ(decoded, &decoded) << "the store ran";
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

TEST(FragmentRunCode, DefaultBlock) {
  BlockMem* saved = FragmentRunCodeXMem;
  memset(gCode, kX, 64);
  gCode[5] = 0xAA, gCode[6] = 0xBB, gCode[7] = 0x01;
  // A block from BlockSearchInit starts with debug and oldmemflags at zero. It is owned here and
  // freed at the end.
  BlockMem* block = BlockSearchInit(gCode, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->debug, 0);
  EXPECT_EQ(block->oldmemflags, 0u);
  // From here on FragmentRunCodeX works on this block. The default in use before the test is
  // restored at the end.
  FragmentRunCodeXInit(block);
  FragmentCode code{"patchsites", nullptr, 1, 5, gPatchSites};
  EXPECT_EQ(FragmentRunCodeX(&code), 0);
  EXPECT_EQ(gCode[7], 0xEE);
  // Re-pointed at a range without the site.
  block->debug = 1;
  // The new range starts at gCode + 8, past the already patched site at 5 to 7, so the record
  // finds nothing and fails.
  BlockMemReset(*block, gCode + 8, 32);
  EXPECT_EQ(block->debug, 0);
  EXPECT_EQ(FragmentRunCodeX(&code), 1);
  FragmentRunCodeXInit(saved);
  BlockSearchFree(block);
}

// ---- ops that write ---------------------------------------------------------------------------

int hookReturning42() { return 42; }
int hookReturning7() { return 7; }

// Target of a rel32 field at p.
uint8_t* rel32Target(uint8_t* p) {
  int32_t rel;
  memcpy(&rel, p, 4);
  return p + 4 + rel;
}

// Checks that stub is a jump stub to fnc, and that it really gets there.
void expectStubTo(uint8_t* stub, int (*fnc)(), int result) {
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(stub) % 16, 0u);
  EXPECT_EQ(stub[0], 0x48);
  EXPECT_EQ(stub[1], 0xB8);
  void* target;
  memcpy(&target, stub + 2, 8);
  EXPECT_EQ(target, reinterpret_cast<void*>(fnc));
  EXPECT_EQ(stub[10], 0xFF);
  EXPECT_EQ(stub[11], 0xE0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(stub)(), result);
}

TEST(FragmentWrites, ReplaceCallAndJmpGoThroughAStub) {
  for (uint8_t opcode : {0xE8, 0xE9}) {
    fillCode(at(16, {opcode, 0x11, 0x22, 0x33, 0x44, 0xC3}));
    LogCapture log;
    uint8_t type = opcode == 0xE8 ? FRAGMENT_OP_REPLACECALL : FRAGMENT_OP_REPLACEJMP;
    // Only the displacement is rewritten. The opcode at 16 and the byte at 21 keep their values,
    // and the displacement now points at a stub for the hook.
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 16), op(type, 0, reinterpret_cast<void*>(&hookReturning42)),
                        op(FRAGMENT_OP_RETURN)},
                       64),
              0);
    EXPECT_EQ(gCode[16], opcode);
    EXPECT_EQ(gCode[21], 0xC3);
    expectStubTo(rel32Target(gCode + 17), hookReturning42, 42);
    EXPECT_TRUE(log.messages().empty()) << log.all();
  }
  // Wrong instruction at the cursor: a message, the site stays.
  const struct {
    uint8_t type;
    uint8_t opcode;
    const char* message;
  } wrong[] = {
      {FRAGMENT_OP_REPLACECALL, 0xE9, "FAILED TO RUN FRAGMENTCODE testrecord, can't replace call at "},
      {FRAGMENT_OP_REPLACEJMP, 0xE8, "FAILED TO RUN FRAGMENTCODE testrecord, can't replace jmp at "},
  };
  for (const auto& w : wrong) {
    // The wrong opcode for the op, E9 for a call or E8 for a jump, is refused without writing.
    fillCode({w.opcode, 1, 2, 3, 4});
    LogCapture log;
    EXPECT_EQ(runInner({op(w.type, 0, reinterpret_cast<void*>(&hookReturning42)), op(FRAGMENT_OP_RETURN)}, 64), 1);
    EXPECT_TRUE(log.contains(w.message)) << log.all();
    EXPECT_EQ(memcmp(gCode, Bytes({w.opcode, 1, 2, 3, 4}).data(), 5), 0);
  }
}

TEST(FragmentWrites, InsertCallAndJmp) {
  for (uint8_t type : {FRAGMENT_OP_INSERTCALL, FRAGMENT_OP_INSERTJMP}) {
    SCOPED_TRACE(int(type));
    fillCode(at(8, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
    LogCapture log;
    gCursor = nullptr;
    // With a span of 8 at offset 8, the call or jump takes bytes 8 to 12 and bytes 13 to 15 become
    // 0x90. Byte 16 and byte 7, just outside the span, keep their values, and the cursor stays at
    // 8.
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 8), op(type, 8, reinterpret_cast<void*>(&hookReturning7)),
                        op(FRAGMENT_OP_STOREPTR, 0, &gCursor), op(FRAGMENT_OP_RETURN)},
                       64),
              0);
    EXPECT_EQ(gCursor, gCode + 8) << "the cursor stays at the inserted instruction";
    EXPECT_EQ(gCode[8], type == FRAGMENT_OP_INSERTCALL ? 0xE8 : 0xE9);
    for (int i = 13; i < 16; i++) EXPECT_EQ(gCode[i], 0x90) << i;
    EXPECT_EQ(gCode[16], 9) << "beyond the span";
    EXPECT_EQ(gCode[7], kX);
    expectStubTo(rel32Target(gCode + 9), hookReturning7, 7);
    EXPECT_TRUE(log.messages().empty()) << log.all();
  }
  const struct {
    uint8_t type;
    const char* message;
  } tooshort[] = {
      {FRAGMENT_OP_INSERTCALL, "FAILED TO RUN FRAGMENTCODE testrecord, can't insert call at "},
      {FRAGMENT_OP_INSERTJMP, "FAILED TO RUN FRAGMENTCODE testrecord, can't insert jmp at "},
  };
  for (const auto& t : tooshort) {
    fillCode({1, 2, 3, 4, 5});
    LogCapture log;
    // A span of 4 cannot hold the 5-byte instruction, so the op fails and no byte of the site
    // changes.
    EXPECT_EQ(runInner({op(t.type, 4, reinterpret_cast<void*>(&hookReturning7)), op(FRAGMENT_OP_RETURN)}, 64), 1);
    EXPECT_TRUE(log.contains(t.message)) << log.all();
    EXPECT_EQ(memcmp(gCode, Bytes({1, 2, 3, 4, 5}).data(), 5), 0);
  }
}

// A page more than 4 GiB away from the stub region: no stub can reach it.
uint8_t* farPage() {
  // Creates the stub region on first use, and gives up with null if that fails.
  if (!ReachableCodeMemRegionStart) createTrampoline(nullptr, nullptr);
  if (!ReachableCodeMemRegionStart) return nullptr;
  // Tries whole multiples of 4 GiB past the stub region. MAP_FIXED_NOREPLACE leaves existing
  // mappings alone. A mapping placed at another address is released and the next step is tried.
  for (uintptr_t step = 1; step < 64; step++) {
    uintptr_t want = reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart) + (step << 32);
    void* p = mmap(reinterpret_cast<void*>(want), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == reinterpret_cast<void*>(want)) return static_cast<uint8_t*>(p);
    if (p != MAP_FAILED) munmap(p, 4096);
  }
  return nullptr;
}

// Out of reach of every stub, both inserts fail with the same message and leave all 64 bytes as
// they were.
TEST(FragmentWrites, InsertOutOfReachWritesNothingAndFails) {
  uint8_t* far = farPage();
  ASSERT_NE(far, nullptr);
  for (uint8_t type : {FRAGMENT_OP_INSERTCALL, FRAGMENT_OP_INSERTJMP}) {
    memset(far, 0x5A, 64);
    BlockMem block{far, 64, 0, 0};
    std::vector<FragmentInstructions> ins = {op(FRAGMENT_OP_SKIP, 4),
                                             op(type, 6, reinterpret_cast<void*>(&hookReturning7)),
                                             op(FRAGMENT_OP_RETURN)};
    FragmentCode code{"farinsert", nullptr, 1, ins.size(), ins.data()};
    LogCapture log;
    uint8_t* hit;
    EXPECT_EQ(FragmentRunCodeInner(&block, far, &code, &hit), 1);
    for (int i = 0; i < 64; i++) ASSERT_EQ(far[i], 0x5A) << i;
    EXPECT_TRUE(log.contains("FAILED TO RUN FRAGMENTCODE farinsert, no reachable trampoline to insert")) << log.all();
  }
  munmap(far, 4096);
}

// A stub out of reach of the site, or none at all (the near region is full):
// the site keeps its target and the record fails with its message.
TEST(FragmentWrites, ReplaceWithoutAStubFailsAndLeavesTheSite) {
  uint8_t* far = farPage();
  ASSERT_NE(far, nullptr);
  struct Case {
    const char* what;
    uint8_t* code;
    bool fullRegion;
    uint8_t type, opcode;
    const char* message;
  } const cases[] = {
      {"call out of reach", far, false, FRAGMENT_OP_REPLACECALL, 0xE8, "FAILED TO RUN FRAGMENTCODE farsite, no reachable trampoline to replace call at "},
      {"jmp out of reach", far, false, FRAGMENT_OP_REPLACEJMP, 0xE9, "FAILED TO RUN FRAGMENTCODE farsite, no reachable trampoline to replace jmp at "},
      {"call, no room for a stub", gCode, true, FRAGMENT_OP_REPLACECALL, 0xE8, "FAILED TO RUN FRAGMENTCODE farsite, no reachable trampoline to replace call at "},
      {"jmp, no room for a stub", gCode, true, FRAGMENT_OP_REPLACEJMP, 0xE9, "FAILED TO RUN FRAGMENTCODE farsite, no reachable trampoline to replace jmp at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t site[] = {c.opcode, 1, 2, 3, 4};
    memcpy(c.code, site, 5);
    BlockMem block{c.code, 64, 0, 0};
    std::vector<FragmentInstructions> ins = {op(c.type, 0, reinterpret_cast<void*>(&hookReturning7)),
                                             op(FRAGMENT_OP_RETURN)};
    FragmentCode code{"farsite", nullptr, 1, ins.size(), ins.data()};
    uint8_t* const savedPtr = ReachableCodeMemRegionPtr;
    // Pointing the allocation pointer at the region's end leaves no room for a stub. The saved
    // value is restored right after the run.
    if (c.fullRegion) ReachableCodeMemRegionPtr = ReachableCodeMemRegionStart + ReachableRegionSize;
    LogCapture log;
    uint8_t* hit = c.code;
    const int rc = FragmentRunCodeInner(&block, c.code, &code, &hit);
    ReachableCodeMemRegionPtr = savedPtr;
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(hit, nullptr) << "a later match would be tried";
    EXPECT_EQ(memcmp(c.code, site, 5), 0);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
  }
  munmap(far, 4096);
}

// Three sites AA BB; the record writes at the first one it is run on. A
// failure that every site would repeat ends the record after one message.
TEST(FragmentRunCode, AFailedWriteFailsTheRecordOnce) {
  uint8_t* far = farPage();
  ASSERT_NE(far, nullptr);
  static uint8_t* farTarget;
  farTarget = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(gCode) + 0x100000000ull);  // never touched
  const void* const hook = reinterpret_cast<void*>(&hookReturning7);
  const struct {
    const char* what;
    uint8_t* code;  // gCode: in reach; far: out of reach of every stub
    uint8_t type;
    int len;
    const void* ptr;
    uint8_t opcode;  // after each AA BB, 0 for none
    const char* message;
  } cases[] = {
      {"call out of reach", far, FRAGMENT_OP_INSERTCALL, 6, hook, 0, "FAILED TO RUN FRAGMENTCODE sites, no reachable trampoline to insert call at "},
      {"jmp out of reach", far, FRAGMENT_OP_INSERTJMP, 6, hook, 0, "FAILED TO RUN FRAGMENTCODE sites, no reachable trampoline to insert jmp at "},
      {"call span too short", gCode, FRAGMENT_OP_INSERTCALL, 4, hook, 0, "FAILED TO RUN FRAGMENTCODE sites, can't insert call at "},
      {"jmp span too short", gCode, FRAGMENT_OP_INSERTJMP, 4, hook, 0, "FAILED TO RUN FRAGMENTCODE sites, can't insert jmp at "},
      {"replaced call out of reach", far, FRAGMENT_OP_REPLACECALL, 0, hook, 0xE8, "FAILED TO RUN FRAGMENTCODE sites, no reachable trampoline to replace call at "},
      {"replaced jmp out of reach", far, FRAGMENT_OP_REPLACEJMP, 0, hook, 0xE9, "FAILED TO RUN FRAGMENTCODE sites, no reachable trampoline to replace jmp at "},
      {"absolute32 above 4 GiB", gCode, FRAGMENT_OP_REPLACEABSOLUTE32, 0, reinterpret_cast<void*>(0x100000000), 0, "FAILED TO REPLACE ABSOLUTE32 FRAGMENTCODE sites, ptr to big to fit in 32bit: 0x100000000"},
      {"offset32 out of reach", gCode, FRAGMENT_OP_REPLACEOFFSET32, 0, &farTarget, 0, "FAILED TO RUN FRAGMENTCODE sites, displacement from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memset(c.code, 0x5A, 64);
    // Three sites at 8, 24 and 40. The replace cases also put the expected opcode right after each
    // AA BB, where the cursor lands.
    for (size_t s : {8, 24, 40}) {
      c.code[s] = 0xAA, c.code[s + 1] = 0xBB;
      if (c.opcode) c.code[s + 2] = c.opcode;
    }
    Bytes before(c.code, c.code + 64);
    FragmentInstructions ins[] = {{FRAGMENT_OP_SEARCH, 2, kSite},
                                  {c.type, c.len, c.ptr},
                                  {FRAGMENT_OP_RETURN, 0, nullptr}};
    BlockMem block{c.code, 64, 0, 0};
    FragmentCode code{"sites", nullptr, 1, 3, ins};
    LogCapture log;
    EXPECT_EQ(FragmentRunCode(&block, &code), 1);
    EXPECT_EQ(Bytes(c.code, c.code + 64), before) << "a site was written";
    ASSERT_EQ(log.messages().size(), 1u) << log.all();
    EXPECT_NE(log.messages()[0].find(c.message), std::string::npos) << log.all();
    EXPECT_EQ(recordedDialogs().size(), 1u);
  }
  munmap(far, 4096);
}

// REPLACE64 writes the value little-endian. ABSOLUTE32 takes 0xFFFFFFFF but refuses 0x100000000.
// OFFSET32 is counted from the end of the field: target 100 minus 8 + 4 gives 88. FF 25 or FF 15
// with 0x32 at 8 points at the slot 8 + 6 + 0x32 = 64, which receives ptr. An op that finds the
// other opcode fails and writes nothing.
TEST(FragmentWrites, ValueWritingOpsTable) {
  static uint8_t* offsetTarget;
  offsetTarget = gCode + 100;
  static uint8_t* farTarget;
  farTarget = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(gCode) + 0x100000000ull);  // never touched
  const uint8_t written[] = {0xDE, 0xAD, 0xBE};
  struct Case {
    const char* what;
    Bytes bytes;  // at gCode + 8, the cursor
    FragmentInstructions ins;
    int rc;
    Bytes after;     // gCode + 8 .. after the run
    bool slotWrite;  // the slot at gCode + 64 holds ptr
    const char* message;
  } const cases[] = {
      {"replace64", {0, 0, 0, 0, 0, 0, 0, 0, 0x11}, op(FRAGMENT_OP_REPLACE64, 0, reinterpret_cast<void*>(0x0102030405060708)), 0, {8, 7, 6, 5, 4, 3, 2, 1, 0x11}, false, nullptr},
      {"absolute32 writes 4 bytes", {0, 0, 0, 0, 0x11}, op(FRAGMENT_OP_REPLACEABSOLUTE32, 0, reinterpret_cast<void*>(0xFFFFFFFFu)), 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x11}, false, nullptr},
      {"absolute32 refuses more and fails", {0, 0, 0, 0, 0}, op(FRAGMENT_OP_REPLACEABSOLUTE32, 0, reinterpret_cast<void*>(0x100000000)), 1, {0, 0, 0, 0, 0}, false, "FAILED TO REPLACE ABSOLUTE32 FRAGMENTCODE testrecord, ptr to big to fit in 32bit: 0x100000000"},
      {"offset32 in reach", {0, 0, 0, 0, 0x11}, op(FRAGMENT_OP_REPLACEOFFSET32, 0, &offsetTarget), 0, {100 - 12, 0, 0, 0, 0x11}, false, nullptr},
      {"offset32 out of reach writes nothing and fails", {0, 0, 0, 0}, op(FRAGMENT_OP_REPLACEOFFSET32, 0, &farTarget), 1, {0, 0, 0, 0}, false, "FAILED TO RUN FRAGMENTCODE testrecord, displacement from "},
      {"write", {0, 0, 0, 0}, op(FRAGMENT_OP_WRITE, 3, written), 0, {0xDE, 0xAD, 0xBE, 0}, false, nullptr},
      {"jmp slot", {0xFF, 0x25, 0x32, 0, 0, 0}, op(FRAGMENT_OP_REPLACEJMPTARGETVAR, 0, reinterpret_cast<void*>(0x1122334455667788)), 0, {0xFF, 0x25, 0x32, 0, 0, 0}, true, nullptr},
      {"call slot", {0xFF, 0x15, 0x32, 0, 0, 0}, op(FRAGMENT_OP_REPLACECALLTARGETVAR, 0, reinterpret_cast<void*>(0x1122334455667788)), 0, {0xFF, 0x15, 0x32, 0, 0, 0}, true, nullptr},
      {"jmp slot needs FF 25", {0xFF, 0x15, 0x32, 0, 0, 0}, op(FRAGMENT_OP_REPLACEJMPTARGETVAR, 0, reinterpret_cast<void*>(0x1122334455667788)), 1, {0xFF, 0x15, 0x32, 0, 0, 0}, false, "FAILED TO RUN FRAGMENTCODE testrecord, can't replace jmp target var at "},
      {"call slot needs FF 15", {0xFF, 0x25, 0x32, 0, 0, 0}, op(FRAGMENT_OP_REPLACECALLTARGETVAR, 0, reinterpret_cast<void*>(0x1122334455667788)), 1, {0xFF, 0x25, 0x32, 0, 0, 0}, false, "FAILED TO RUN FRAGMENTCODE testrecord, can't replace call target var at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fillCode(at(8, c.bytes));
    // The slot is cleared so that only this case's write can be seen there.
    memset(gCode + 64, 0, 8);
    LogCapture log;
    gCursor = nullptr;
    EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 8), c.ins, op(FRAGMENT_OP_STOREPTR, 0, &gCursor), op(FRAGMENT_OP_RETURN)},
                       128),
              c.rc);
    EXPECT_EQ(Bytes(gCode + 8, gCode + 8 + c.after.size()), c.after);
    if (c.rc == 0) {
      // Only WRITE moves the cursor, by its length. Every other op leaves the cursor where it was.
      EXPECT_EQ(gCursor, gCode + 8 + (c.ins.type == FRAGMENT_OP_WRITE ? c.ins.len : 0));
    }
    uint64_t slot;
    memcpy(&slot, gCode + 64, 8);
    EXPECT_EQ(slot, c.slotWrite ? reinterpret_cast<uint64_t>(c.ins.ptr) : 0u);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.all();
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

// A jump written over the site, then its displacement: when the
// displacement cannot be written, the jump is not left behind either.
TEST(FragmentWrites, AFailedRunPutsBackWhatItWrote) {
  static uint8_t* farTarget;
  farTarget = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(gCode) + 0x100000000ull);  // never touched
  fillCode(at(8, {1, 2, 3, 4, 5, 6}));
  Bytes before(gCode, gCode + 64);
  LogCapture log;
  // The 1-byte WRITE succeeds first, then OFFSET32 fails because the target is out of reach. The
  // unchanged snapshot shows that the byte at 8 was put back as well.
  EXPECT_EQ(runInner({op(FRAGMENT_OP_SKIP, 8), op(FRAGMENT_OP_WRITE, 1, "\xE9"), op(FRAGMENT_OP_REPLACEOFFSET32, 0, &farTarget),
                      op(FRAGMENT_OP_RETURN)},
                     64),
            1);
  EXPECT_EQ(Bytes(gCode, gCode + 64), before);
  EXPECT_TRUE(log.contains("FAILED TO RUN FRAGMENTCODE testrecord, displacement from ")) << log.all();
}

TEST(FragmentWrites, TrampolineAbsolute32) {
  fillCode({0, 0, 0, 0, 0x11});
  LogCapture log;
  const int rc = runInner({op(FRAGMENT_OP_TRAMPOLINEABSOLUTE32, 0, reinterpret_cast<void*>(&hookReturning7)),
                           op(FRAGMENT_OP_RETURN)},
                          64);
  ASSERT_NE(ReachableCodeMemRegionStart, nullptr);
  // Depending on where the stub region lies, the op either fails without writing or stores the
  // stub's address in four bytes.
  if (reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart) > 0x7FFFFFFE) {
    // This test binary lies above 2 GiB: the stub has no 32-bit address.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(Bytes(gCode, gCode + 5), Bytes({0, 0, 0, 0, 0x11}));
    EXPECT_TRUE(log.contains("error, to big to fit in 32bit: ")) << log.all();
    EXPECT_TRUE(log.contains("FAILED TO RUN FRAGMENTCODE testrecord, no trampoline with a 32-bit address at ")) << log.all();
  } else {
    EXPECT_EQ(rc, 0);
    uint32_t abs;
    memcpy(&abs, gCode, 4);
    // The four bytes hold the stub's address zero-extended, and calling that stub must reach the
    // hook.
    expectStubTo(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(abs)), hookReturning7, 7);
  }
}

}  // namespace
