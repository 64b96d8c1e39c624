// Records written with the row macros: each row must be the instruction it
// stands for (above all the pattern lengths, which no longer are counted by
// hand), and a finder's variants run in order until one succeeds.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "Records.h"

namespace {

int hookTarget() { return 1; }
void* gStored;

const char kWithZero[] = "\xAA\x00\xBB";  // a zero inside must not end the pattern
char gTextPattern[] = "\x11\x22\x33";       // filled in at run time, as finders do
unsigned char gBytePattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};

struct RowCase {
  const char* what;
  FragmentInstructions row;
  uint8_t type;
  int len;
  const void* ptr;
};

TEST(Records, EachRowIsTheInstructionItNames) {
  const void* hook = reinterpret_cast<const void*>(&hookTarget);
  const RowCase cases[] = {
      {"search a literal with a zero byte", REC_SEARCH("\xAA\x00\xBB"), FRAGMENT_OP_SEARCH, 3, nullptr},
      {"search a named literal", REC_SEARCH(kWithZero), FRAGMENT_OP_SEARCH, 3, kWithZero},
      {"search a text array", REC_SEARCH(gTextPattern), FRAGMENT_OP_SEARCH, 3, gTextPattern},
      {"search raw bytes: no terminator to drop", REC_SEARCH(gBytePattern), FRAGMENT_OP_SEARCH, 8, gBytePattern},
      {"compare", REC_COMPARE("\x48\x8b\xc4"), FRAGMENT_OP_COMPARE, 3, nullptr},
      {"write", REC_WRITE("\x90\x90\x90\x90\x90\x90"), FRAGMENT_OP_WRITE, 6, nullptr},
      {"no pattern", REC_NO_PATTERN, FRAGMENT_OP_SEARCH, 0, nullptr},
      {"skip back", REC_SKIP(-13), FRAGMENT_OP_SKIP, -13, nullptr},
      {"from the first hit", REC_FROM_FIRST(-5), FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
      {"window", REC_LIMIT(20), FRAGMENT_OP_LIMITSEARCH, 20, nullptr},
      {"set register", REC_SETREG(2), FRAGMENT_OP_SETREG, 2, nullptr},
      {"get register", REC_GETREG(1), FRAGMENT_OP_GETREG, 1, nullptr},
      {"step", REC_STEP(FRAGMENT_OP_FOLLOWCALL), FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
      {"store the decoded target", REC_STORE(gStored), FRAGMENT_OP_STOREDECODEDPTR, 0, &gStored},
      {"store as", REC_STORE_AS(FRAGMENT_OP_STOREINT64, gStored), FRAGMENT_OP_STOREINT64, 0, &gStored},
      {"hook a call", REC_HOOK_CALL(hookTarget), FRAGMENT_OP_REPLACECALL, 0, hook},
      {"hook a jump", REC_HOOK_JMP(hookTarget), FRAGMENT_OP_REPLACEJMP, 0, hook},
      {"insert a call", REC_INSERT_CALL(10, hookTarget), FRAGMENT_OP_INSERTCALL, 10, hook},
      {"insert a jump", REC_INSERT_JMP(6, hookTarget), FRAGMENT_OP_INSERTJMP, 6, hook},
      {"hook as", REC_HOOK_AS(FRAGMENT_OP_REPLACE64, hookTarget), FRAGMENT_OP_REPLACE64, 0, hook},
      {"end", REC_END, FRAGMENT_OP_RETURN, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.row.type, c.type);
    EXPECT_EQ(c.row.len, c.len);
    // Literals written inline have no name to compare with: they must be there.
    const bool inlineBytes = !c.ptr &&
                             (c.type == FRAGMENT_OP_SEARCH || c.type == FRAGMENT_OP_COMPARE || c.type == FRAGMENT_OP_WRITE);
    if (inlineBytes)
      EXPECT_NE(c.row.ptr, nullptr);
    else
      EXPECT_EQ(c.row.ptr, c.ptr);
  }
  const FragmentInstructions inline_ = REC_SEARCH("\xAA\x00\xBB");
  EXPECT_EQ(memcmp(inline_.ptr, "\xAA\x00\xBB", 3), 0);
}

// Three variants over one buffer: one that never matches, two that do and
// say which of them ran.
alignas(16) uint8_t gHost[64];
uint8_t* gFirst;
uint8_t* gSecond;

FRAGMENT_RECORD(recMissing, REC_SEARCH("\xDD\xEE"), REC_END);
FRAGMENT_RECORD(recFirst, REC_SEARCH("\xAA\xBB"), REC_STORE_AS(FRAGMENT_OP_STOREPTR, gFirst), REC_END);
FRAGMENT_RECORD(recSecond, REC_SEARCH("\xAA\xBB"), REC_STORE_AS(FRAGMENT_OP_STOREPTR, gSecond), REC_END);

TEST(Records, RunFirstStopsAtTheFirstVariantThatSucceeds) {
  struct Case {
    const char* what;
    std::initializer_list<FragmentCode*> variants;
    int rc;
    bool firstRan, secondRan;
  } const cases[] = {
      {"a miss, then the first match wins", {&recMissing, &recFirst, &recSecond}, 0, true, false},
      {"the second after a miss", {&recMissing, &recSecond}, 0, false, true},
      {"order decides", {&recSecond, &recFirst}, 0, false, true},
      {"only misses", {&recMissing, &recMissing}, 1, false, false},
      {"no variants", {}, 1, false, false},
  };
  memset(gHost, 0xC3, sizeof gHost);
  gHost[20] = 0xAA, gHost[21] = 0xBB;
  BlockMem block{gHost, sizeof gHost, 0, 0};
  BlockMem nothing{gHost, 1, 0, 0};  // the default while a block is given: it must not be searched
  BlockMem* saved = FragmentRunCodeXMem;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool viaDefault : {true, false}) {
      gFirst = gSecond = nullptr;
      FragmentRunCodeXInit(viaDefault ? &block : &nothing);
      const int rc = viaDefault ? fragmentRunFirst(c.variants) : fragmentRunFirst(&block, c.variants);
      FragmentRunCodeXInit(saved);
      EXPECT_EQ(rc, c.rc) << (viaDefault ? "default block" : "given block");
      EXPECT_EQ(gFirst, c.firstRan ? gHost + 22 : nullptr);
      EXPECT_EQ(gSecond, c.secondRan ? gHost + 22 : nullptr);
    }
  }
}

}  // namespace
