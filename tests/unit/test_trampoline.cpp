// Jump stubs, the stub region and the 32-bit writers.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BlockSearch.h"
#include "MemoryTool.h"
#include "Trampoline.h"
#include "platform.h"
#include "test_support.h"

namespace {

// Has a known return value, so a stub can be called and its arrival at this target checked.
int stubTargetA() { return 1234; }

// Only the bytes around the 8-byte immediate are fixed; bytes 2 to 9 are filled with each stub's
// target.
TEST(Trampoline, TemplateIsMovRaxJmpRax) {
  EXPECT_EQ(template_trampolineRax[0], 0x48);
  EXPECT_EQ(template_trampolineRax[1], 0xB8);
  EXPECT_EQ(template_trampolineRax[10], 0xFF);
  EXPECT_EQ(template_trampolineRax[11], 0xE0);
}

// Stubs come in 16-byte-aligned 32-byte slots, and the 20 bytes after the 12-byte stub are filled
// with 0x90.
TEST(Trampoline, ConsecutiveStubsAre32BytesApartWithNoOpsBetween) {
  uint8_t* a = static_cast<uint8_t*>(createTrampoline(nullptr, reinterpret_cast<void*>(&stubTargetA)));
  uint8_t* b = static_cast<uint8_t*>(createTrampoline(nullptr, reinterpret_cast<void*>(0x1122334455667788)));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b - a, 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
  // The target 0x1122334455667788 appears little-endian in bytes 2 to 9.
  const uint8_t expectB[12] = {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xE0};
  EXPECT_EQ(memcmp(b, expectB, 12), 0);
  for (int i = 12; i < 32; i++) EXPECT_EQ(a[i], 0x90) << i;
  // The stub runs: it ends in the target.
  EXPECT_EQ(reinterpret_cast<int (*)()>(a)(), 1234);
  // The region lies within reach of the host's main code.
  uint8_t* code;
  size_t codesize;
  ASSERT_EQ(getMainCodeSection(&code, &codesize), 0);
  EXPECT_TRUE(regionWithinReach(ReachableCodeMemRegionStart, ReachableRegionSize, code, codesize));
}

// Fake targets: Place4ByteOffsetAt only writes to ptr.
const void* targetAt(const void* field, int64_t displacement) {
  // A displacement counts from the end of the 4-byte field, so the target is field + 4 + d; d = -4
  // points at the field itself. The addition is done unsigned so large d cannot overflow a signed
  // type.
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(field) + 4 + static_cast<uint64_t>(displacement));
}

// The accepted displacements run from -0x7FFFFFFE to 0x7FFFFFFE; one step past either end, and
// values beyond 32 bits, are refused.
TEST(Trampoline, Place4ByteOffsetAtReachLimits) {
  const struct {
    int64_t d;
    bool ok;
    const char* shown;  // the displacement as the message prints it
  } cases[] = {
      {0, true, nullptr},
      {-4, true, nullptr},
      {0x7FFFFFFE, true, nullptr},
      {-0x7FFFFFFE, true, nullptr},
      {0x7FFFFFFF, false, ": 2147483647"},
      {-0x7FFFFFFF, false, ": -2147483647"},
      {INT64_C(0x500000000), false, ": 21474836480"},
      {-INT64_C(0x100000001), false, ": -4294967297"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    uint32_t field = 0xA5A5A5A5;
    const void* target = targetAt(&field, c.d);
    EXPECT_EQ(fitsRel32(&field, target), c.ok);
    LogCapture log;
    // A refused write leaves the field at 0xA5A5A5A5 and logs exactly one message.
    EXPECT_EQ(Place4ByteOffsetAt(&field, target), c.ok ? 0 : 1);
    if (c.ok) {
      EXPECT_EQ(static_cast<int32_t>(field), c.d);
      EXPECT_TRUE(log.messages().empty());
    } else {
      EXPECT_EQ(field, 0xA5A5A5A5u);
      char head[96];
      snprintf(head, sizeof head, "Place4ByteOffsetAt(%p, %p) error, displacement to big to fit in 32bit",
               static_cast<void*>(&field), target);
      ASSERT_EQ(log.messages().size(), 1u);
      const std::string& m = log.messages()[0];
      EXPECT_NE(m.find(head), std::string::npos) << m;
      // The tail shows the displacement is printed whole: 0x500000000 appears as 21474836480, not
      // cut to 32 bits.
      EXPECT_EQ(m.substr(m.size() - strlen(c.shown)), c.shown) << m;
    }
  }
}

TEST(Trampoline, PlaceTrampolineRelativeWritesTheStubDisplacement) {
  // A field in the test binary's data, within reach of the region.
  static uint8_t site[8] = {0xE8, 0, 0, 0, 0, 0xC3};
  ASSERT_EQ(placeTrampolineRelative(nullptr, site + 1, reinterpret_cast<void*>(&stubTargetA)), 0);
  int32_t rel;
  memcpy(&rel, site + 1, 4);
  // The stub's address is the end of the 5-byte call plus the written displacement, and its target
  // field starts at byte 2.
  uint8_t* stub = site + 5 + rel;
  void* target;
  memcpy(&target, stub + 2, 8);
  EXPECT_EQ(target, reinterpret_cast<void*>(&stubTargetA));
  EXPECT_EQ(reinterpret_cast<int (*)()>(stub)(), 1234);
}

// The region and the host code must each be reachable from the other by a signed 32-bit
// displacement. When the code lies below 2 GiB, the region must also end below 2 GiB.
TEST(Trampoline, RegionWithinReachTable) {
  const uintptr_t MiB = 0x100000;
  const struct {
    uintptr_t region, regionsize, code, codesize;
    bool ok;
  } cases[] = {
      {0x300000, MiB, 0x400000, 0x10000, true},                        // just below host code at 4 MiB
      {0x7FF00000, MiB, 0x400000, 0x10000, false},                     // ends past the 32-bit absolute limit
      {0x7FE00000, MiB, 0x400000, 0x10000, true},
      {0x555500000000 - MiB, MiB, 0x555500000000, 0x200000, true},     // PIE host: no absolute limit
      {0x7F0000000000, MiB, 0x555500000000, 0x200000, false},          // hint ignored: far away
      {0x555500000000 - 0x80000000, MiB, 0x555500000000, 0x1000, false},  // start out of reach
      {0x555500000000 - 0x7FFFE000, MiB, 0x555500000000, 0x1000, true},
      {0x555500000000 - 0x7FFFF000, MiB, 0x555500000000, 0x1000, false},  // start to the code's end: 2 GiB
      {0x555500000000 + 0x7FF00000, MiB, 0x555500000000, 0x1000, false},  // above: end out of reach
      {0x555500000000 - 0x7FE00000, MiB, 0x555500000000, 0x100000, true},
      {0x555500000000 - 0x7FF00000, MiB, 0x555500000000, 0x100000, false},  // code's end out of reach
  };
  // For example, a region starting at code - 0x7FFFF000 with 0x1000 bytes of code spans exactly
  // 0x80000000 from its start to the code's end, so it is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(regionWithinReach(reinterpret_cast<void*>(c.region), c.regionsize, reinterpret_cast<void*>(c.code),
                                c.codesize),
              c.ok)
        << std::hex << c.region << " code " << c.code;
  }
}

TEST(Trampoline, Absolute32RefusesStubsAbove2GiB) {
  static uint8_t field[8] = {1, 2, 3, 4, 5};
  // The first stub also sets the region up, so its start is known before the skip check.
  ASSERT_NE(createTrampoline(nullptr, reinterpret_cast<void*>(&stubTargetA)), nullptr);
  if (reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart) <= 0x7FFFFFFE)
    GTEST_SKIP() << "stub region below 2 GiB in this binary";
  LogCapture log;
  EXPECT_EQ(placeTrampolineAbsolute32(nullptr, field, reinterpret_cast<void*>(&stubTargetA)), 1);
  // The refused write leaves the field's bytes as they were.
  EXPECT_EQ(field[0], 1);
  EXPECT_EQ(field[3], 4);
  ASSERT_EQ(log.messages().size(), 1u);
  const std::string& m = log.messages()[0];
  EXPECT_NE(m.find("placeTrampolineAbsolute32("), std::string::npos);
  // The whole address, not its low 32 bits.
  const char* tail = strstr(m.c_str(), "error, to big to fit in 32bit: ");
  ASSERT_NE(tail, nullptr) << m;
  unsigned long long shown = strtoull(tail + strlen("error, to big to fit in 32bit: "), nullptr, 10);
  EXPECT_GE(shown, reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart));
  // The printed number must fall inside the region, so it is the whole address.
  EXPECT_LT(shown, reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart) + ReachableRegionSize);
}

// Runs in a child process and reports through its exit code: 2 when no region can be made, 3 for a
// wrong slot count, 4 to 8 for each missing log line or changed byte, and 0 on success.
int exhaustRegion() {
  // Slots left from where other tests stopped, then every request refused.
  if (!ReachableCodeMemRegionStart && !createTrampoline(nullptr, nullptr)) return 2;
  LogCapture log;
  // Counts the slots already used and rounds a partly used slot up; 40 bytes used gives 2.
  size_t used = (static_cast<size_t>(ReachableCodeMemRegionPtr - ReachableCodeMemRegionStart) + 31) / 32;
  size_t made = 0;
  while (createTrampoline(nullptr, reinterpret_cast<void*>(&stubTargetA))) made++;
  // Earlier and new stubs together must fill exactly 32768 slots of 32 bytes.
  if (used + made != 32768) {
    fprintf(stderr, "stubs: %zu\n", used + made);
    return 3;
  }
  if (!log.contains("allocReachableCodeMem: Not enough memory!")) return 4;
  if (!log.contains("Can't create trampoline for ")) return 5;
  // A full region makes no stub: INSERTCALL writes nothing and fails.
  static uint8_t site[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  FragmentInstructions ins[] = {{FRAGMENT_OP_INSERTCALL, 5, reinterpret_cast<void*>(&stubTargetA)},
                                {FRAGMENT_OP_RETURN, 0, nullptr}};
  FragmentCode code{"fullregion", nullptr, 1, 2, ins};
  BlockMem block{site, sizeof(site), 0, 0};
  uint8_t* hit;
  // With no slot left, the INSERTCALL step must fail, keep all 8 site bytes and log the fragment's
  // name.
  if (FragmentRunCodeInner(&block, site, &code, &hit) != 1) return 6;
  for (int i = 0; i < 8; i++)
    if (site[i] != i + 1) return 7;
  if (!log.contains("FAILED TO RUN FRAGMENTCODE fullregion")) return 8;
  fprintf(stderr, "region exhausted as expected\n");
  return 0;
}

TEST(TrampolineDeathTest, The32769thStubIsRefused) {
  // The region is never freed: exhaust it in a child process.
  EXPECT_EXIT(exit(exhaustRegion()), testing::ExitedWithCode(0), "region exhausted as expected");
}

}  // namespace
