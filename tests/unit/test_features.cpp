// The game features' pure parts and the dry run that guards their patches:
// the end-station key parser, the lane counters and validation step, the
// label-type names, the probe of a record over a small code buffer, and the
// label-type record checking its comparison before it writes anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "FragmentProbe.h"
#include "Trampoline.h"
#include "platform.h"
#include "VXR2/FlexStreets.h"
#include "VXR2/LabelSystem.h"

namespace {

// Each key is a group and an occurrence joined by a dash. The table shows that leading spaces and
// a plus sign are accepted and that text after the digits is ignored ("12x-3y" gives 12 and 3). An
// occurrence of 0, a non-numeric group, a missing or doubled dash, a leading minus and an empty
// key all fail. The group keeps only 32 bits: 4294967297 is 2^32 + 1, so it parses as 1.
TEST(EndStationKey, ParseTable) {
  struct Case {
    const char* key;
    bool ok;
    int group, occurrence;
  } cases[] = {
      {"4711-2", true, 4711, 2},
      {"12-3-4", true, 12, 3},
      {" +12- 3", true, 12, 3},
      {"12x-3y", true, 12, 3},
      {"12-0", false, 0, 0},
      {"abc-1", false, 0, 0},
      {"12", false, 0, 0},
      {"-12-1", false, 0, 0},
      {"12--1", false, 0, 0},
      {"", false, 0, 0},
      {"-", false, 0, 0},
      {"4294967297-1", true, 1, 1},  // cut to 32 bits
  };
  for (const Case& c : cases) {
    // The -99 starting values are checked only for keys that parse, so the table says nothing
    // about what a failed parse leaves in the outputs.
    int group = -99, occurrence = -99;
    EXPECT_EQ(LabelSystem_ParseEndStationKey(c.key, &group, &occurrence), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(group, c.group) << c.key;
      EXPECT_EQ(occurrence, c.occurrence) << c.key;
    }
  }
}

// The label is matched exactly and case-sensitively. "entityid" and "LINE_DESTINATION2" both give
// 0, so neither a lower-case spelling nor a longer name that starts with a known one is accepted.
// Unknown and empty labels give 0 as well.
TEST(LabelTypeNames, ReaderHookTable) {
  char lineName[] = "LINE_NAME";
  struct Case {
    const char* label;
    long long type;
  } cases[] = {{"LINE_NAME", 3}, {"LINE_DESTINATION", 99}, {"ENTITYID", 100}, {"entityid", 0},
               {"LINE_DESTINATION2", 0}, {"", 0}, {"STATION_NAME", 0}};
  for (const Case& c : cases) {
    std::string label = c.label;
    EXPECT_EQ(model_metadata__LabelList__Label__ReadLabelType_Hook_Linux(&label, lineName), c.type) << c.label;
  }
  // This string is ten bytes long with a NUL after "ENTITYID". Getting 0 shows that the hook
  // compares the whole std::string and not the C string up to the first NUL.
  std::string withZero("ENTITYID\0x", 10);
  EXPECT_EQ(model_metadata__LabelList__Label__ReadLabelType_Hook_Linux(&withZero, lineName), 0);
}

// Builds one value-initialised lane per mode word, so transportModes is the only field that
// differs between lanes.
std::vector<StreetGeometry_LaneConfig> lanes(std::initializer_list<int32_t> modes) {
  std::vector<StreetGeometry_LaneConfig> out;
  for (int32_t m : modes) {
    StreetGeometry_LaneConfig lane{};
    lane.transportModes = m;
    out.push_back(lane);
  }
  return out;
}

// The expected counts show which mode bits each counter takes. Both count lanes with bit 2 or with
// bits 3, 4, 5, 6, 9 or 11. The shape counter also counts bit 15 (0x8000), and bits 0, 1, 7, 8,
// 10, 12, 13 and 14 count for neither. In the last case, 0x8000 and 0x8004 both count for the
// shape (2), but only 0x8004 counts for the type (1).
TEST(StreetLanes, CountersTable) {
  struct Case {
    std::vector<StreetGeometry_LaneConfig> lanes;
    unsigned shape, type;
  } cases[] = {
      {lanes({}), 0, 0},
      {lanes({0x8000}), 1, 0},
      {lanes({0x0004}), 1, 1},
      {lanes({0x0001}), 0, 0},
      {lanes({0x0002, 0x0080, 0x0100, 0x0400, 0x1000, 0x2000, 0x4000}), 0, 0},
      {lanes({0x0008, 0x0010, 0x0020, 0x0040, 0x0200, 0x0800}), 6, 6},
      {lanes({0x8000, 0x8004, 0x0001}), 2, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(StreetShapeCountRoadLanes(&c.lanes), c.shape);
    // The street type gets a copy of the same lanes, so both counters see identical input.
    StreetType2LaneConfig type{};
    type.laneConfigs = c.lanes;
    EXPECT_EQ(StreetType_NumStreetLanes(&type), c.type);
  }
}

// Set by recordValidation to the mode words it received, so the test can see what the hook passed
// on after changing the lanes.
std::vector<int32_t> g_validated;
bool g_validateAnswer = true;
// Installed as CreateStreetContext_ValidateLanes_Org. It records every lane's modes and returns
// g_validateAnswer, so the test can check that the hook passes the original's answer through
// unchanged.
bool recordValidation(std::vector<StreetGeometry_LaneConfig>* l) {
  g_validated.clear();
  for (const auto& lane : *l) g_validated.push_back(lane.transportModes);
  return g_validateAnswer;
}

// The hook clears bits 5 and 6 (0x60) only on lanes that have bit 15 set, and leaves every other
// lane alone. So 0x8060 becomes 0x8000, 0x0060 stays 0x0060, and 0xffff becomes 0xff9f. With false
// as the original's answer, the hook returns false.
TEST(StreetLanes, ValidationClearsModesFiveAndSixOnModeFifteenLanes) {
  CreateStreetContext_ValidateLanes_Org = recordValidation;
  auto l = lanes({0x8060, 0x0060, 0x8020, 0xffff, 0x8000});
  g_validateAnswer = false;
  EXPECT_FALSE(CreateStreetContext_ValidateLanes_Hook(&l));
  EXPECT_EQ(g_validated, (std::vector<int32_t>{0x8000, 0x0060, 0x8000, 0xff9f, 0x8000}));
  // An empty lane list still reaches the original: g_validated is cleared by that call and the
  // answer true comes back.
  auto none = lanes({});
  g_validateAnswer = true;
  EXPECT_TRUE(CreateStreetContext_ValidateLanes_Hook(&none));
  EXPECT_TRUE(g_validated.empty());
  // Cleared so that a later test calling the hook does not run into this file's recording
  // function.
  CreateStreetContext_ValidateLanes_Org = nullptr;
}

// The cases show that bit 3 makes a bus lane unless bit 2 is also set. 0x8, 0x9, 0xf8 and 0x8008
// count, while 0xc and 0x8004 do not, and neither do lanes without bit 3.
TEST(StreetLanes, BusLaneTest) {
  for (int modes : {0x8, 0x9, 0xf8, 0x8008}) EXPECT_TRUE(StreetGeometry_IsBusLane_Patched(&modes)) << modes;
  for (int modes : {0x0, 0x4, 0xc, 0x7, 0x8004}) EXPECT_FALSE(StreetGeometry_IsBusLane_Patched(&modes)) << modes;
}

// ---- the dry run of a record ----------------------------------------------------------

alignas(16) uint8_t gCode[256];
// A record's STOREDECODEDPTR target. The probe must leave it null, which shows that probing stores
// no variables.
void* gStored = nullptr;
int hookTarget() { return 0; }

// Points the default block of FragmentRunCodeX and FragmentProbeCodeX at gCode for each test and
// restores the previous default afterwards.
struct ProbeFixture : ::testing::Test {
  void SetUp() override {
    previous = FragmentRunCodeXMem;
    // The whole buffer holds 0xC3 filler, so only the bytes a test puts in can match a pattern.
    memset(gCode, 0xC3, sizeof gCode);
    BlockMemReset(block, gCode, sizeof gCode);
    FragmentRunCodeXInit(&block);
    gStored = nullptr;
  }
  // Restores the default block that was saved in SetUp, so later tests do not search gCode.
  void TearDown() override { FragmentRunCodeXInit(previous); }
  // Copies the listed bytes into gCode starting at offset at.
  void put(size_t at, std::initializer_list<uint8_t> bytes) { memcpy(gCode + at, bytes.begin(), bytes.size()); }
  BlockMem block{};
  BlockMem* previous = nullptr;
};

// The same four bytes that the tests place at offset 8 with put.
const char kMarker[] = "\x0f\x0b\x0f\x0b";

// A record that decodes a call, redirects it, writes after it and inserts a
// jump: the probe answers whether each place is there and writes nothing.
TEST_F(ProbeFixture, AnswersLikeTheRecordWithoutWriting) {
  // Finds the marker at 8 with the cursor left at 12, decodes and replaces the call there, skips 5
  // to 17, writes two bytes and inserts a 5-byte jump at 19. Each step is checked but none may
  // change gCode.
  FragmentInstructions ins[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {FRAGMENT_OP_STOREDECODEDPTR, 0, &gStored},
      {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&hookTarget)},
      {FRAGMENT_OP_SKIP, 5, nullptr},
      {FRAGMENT_OP_WRITE, 2, "\x90\x90"},
      {FRAGMENT_OP_INSERTJMP, 5, reinterpret_cast<const void*>(&hookTarget)},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  // A hit count of 1 asks for one site. The loop below changes it per case.
  FragmentCode code{"probed", nullptr, 1, sizeof ins / sizeof ins[0], ins};
  struct Case {
    const char* what;
    size_t callAt;   // where the call after the marker starts (marker at 8)
    uint8_t opcode;  // the call's opcode
    int hit;
    int result;
  } cases[] = {
      {"call after the marker", 12, 0xE8, 1, 0},
      {"jump instead of a call", 12, 0xE9, 1, 1},
      {"second site wanted, only one there", 12, 0xE8, 2, 1},
  };
  // Each case rebuilds the buffer and takes a full copy, so any byte the probe writes shows up as
  // a difference.
  for (const Case& c : cases) {
    memset(gCode, 0xC3, sizeof gCode);
    put(8, {0x0f, 0x0b, 0x0f, 0x0b});
    put(c.callAt, {c.opcode, 0x10, 0x00, 0x00, 0x00});
    std::vector<uint8_t> before(gCode, gCode + sizeof gCode);
    // With hit 2 the probe needs a second marker, and there is only one, so it reports failure.
    code.hit = c.hit;
    EXPECT_EQ(FragmentProbeCodeX(&code), c.result) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(gCode, gCode + sizeof gCode), before) << c.what << ": bytes written";
    EXPECT_EQ(gStored, nullptr) << c.what << ": the record's variable was stored";
  }
}

// An inserted jump needs five bytes: a span of 4 is refused and a span of 5 is accepted.
TEST_F(ProbeFixture, ShortInsertSpanFails) {
  FragmentInstructions ins[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {FRAGMENT_OP_INSERTJMP, 4, reinterpret_cast<const void*>(&hookTarget)},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  FragmentCode code{"short", nullptr, 1, 3, ins};
  put(8, {0x0f, 0x0b, 0x0f, 0x0b});
  EXPECT_EQ(FragmentProbeCodeX(&code), 1);
  ins[1].len = 5;
  EXPECT_EQ(FragmentProbeCodeX(&code), 0);
}

// A 32-bit absolute value may be at most 0xFFFFFFFF: 0x100000000 fails and 0xFFFFFFFF passes.
TEST_F(ProbeFixture, Absolute32BeyondFourGiBFails) {
  FragmentInstructions ins[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {FRAGMENT_OP_REPLACEABSOLUTE32, 0, reinterpret_cast<const void*>(0x100000000)},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  FragmentCode code{"absolute", nullptr, 1, 3, ins};
  put(8, {0x0f, 0x0b, 0x0f, 0x0b});
  EXPECT_EQ(FragmentProbeCodeX(&code), 1);
  ins[1].ptr = reinterpret_cast<const void*>(0xFFFFFFFF);
  EXPECT_EQ(FragmentProbeCodeX(&code), 0);
}

// Op type 250 is not a known op, so the probe fails even though the search before it would match.
TEST_F(ProbeFixture, UnknownOpFailsWithoutRunning) {
  FragmentInstructions ins[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {250, 0, nullptr},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  FragmentCode code{"unknown op", nullptr, 1, 3, ins};
  put(8, {0x0f, 0x0b, 0x0f, 0x0b});
  EXPECT_EQ(FragmentProbeCodeX(&code), 1);
}

// The dry run finds both sites, but no stub can be placed for the second
// (the near region is full): the first site's bytes are put back.
TEST_F(ProbeFixture, AllOrNonePutsBackWhenAStubCannotBePlaced) {
  // The first record finds the marker at 8 and writes two bytes at 12.
  FragmentInstructions first[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {FRAGMENT_OP_WRITE, 2, "\x90\x90"},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  // The second record finds a marker, skips 4 and replaces the call after it, which needs a stub.
  FragmentInstructions second[] = {
      {FRAGMENT_OP_SEARCH, 4, kMarker},
      {FRAGMENT_OP_SKIP, 4, nullptr},
      {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&hookTarget)},
      {FRAGMENT_OP_RETURN, 0, nullptr},
  };
  FragmentCode firstCode{"first", nullptr, 1, 3, first};
  FragmentCode secondCode{"second", nullptr, 1, 4, second};
  const FragmentStep steps[] = {{&firstCode, "first missing"}, {&secondCode, "second missing"}};
  put(8, {0x0f, 0x0b, 0x0f, 0x0b});
  put(12, {0x0f, 0x0b, 0x0f, 0x0b, 0xE8, 0x10, 0x00, 0x00, 0x00});
  std::vector<uint8_t> before(gCode, gCode + sizeof gCode);
  // The stub region is created on first use if no earlier test has made it.
  if (!ReachableCodeMemRegionStart) createTrampoline(nullptr, nullptr);
  ASSERT_NE(ReachableCodeMemRegionStart, nullptr);
  uint8_t* const savedPtr = ReachableCodeMemRegionPtr;
  // With the allocation pointer moved to the end of the region no stub fits, so the second record
  // fails after the dry run has passed. The pointer is put back right after the run so later tests
  // can still get stubs.
  ReachableCodeMemRegionPtr = ReachableCodeMemRegionStart + ReachableRegionSize;
  const int rc = FragmentRunAllOrNone(steps);
  ReachableCodeMemRegionPtr = savedPtr;
  EXPECT_EQ(rc, 1);
  // The first record's two bytes have been restored, so gCode matches the snapshot taken before
  // the run.
  EXPECT_EQ(std::vector<uint8_t>(gCode, gCode + sizeof gCode), before);
}

// The label-type record over a reader whose decision after the comparison
// call is not the one it expects: it fails and the call keeps its target.
TEST_F(ProbeFixture, LabelTypeRecordComparesBeforeItWrites) {
  // The record's first instruction is a 9-byte pattern, and the test places it unchanged at 16.
  // The four bytes after it are a rel32 call displacement, followed at 29 by code whose branch the
  // record does not accept.
  const uint8_t* pattern = static_cast<const uint8_t*>(fragCode_ReadLabelType.instructions[0].ptr);
  ASSERT_EQ(fragCode_ReadLabelType.instructions[0].len, 9);
  memcpy(gCode + 16, pattern, 9);  // ... e8
  put(25, {0x10, 0x00, 0x00, 0x00});
  put(29, {0xba, 0x03, 0x00, 0x00, 0x00, 0x85, 0xc0, 0x0f, 0x84, 0x20, 0x00, 0x00, 0x00});  // a near je
  std::vector<uint8_t> before(gCode, gCode + sizeof gCode);
  // The run fails, and the unchanged buffer shows that the call's displacement at 25 was never
  // rewritten before the comparison failed.
  EXPECT_EQ(FragmentRunCodeX(&fragCode_ReadLabelType), 1);
  EXPECT_EQ(std::vector<uint8_t>(gCode, gCode + sizeof gCode), before);
}

}  // namespace
