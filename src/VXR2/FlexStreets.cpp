// The street lane rule: the host's road-lane counter is replaced by one with
// a wider mode mask, and the host's lane validation is preceded by a step
// that clears modes 5 and 6 on lanes of mode bit 15.
#include "VXR2/FlexStreets.h"

#include <cstddef>

#include "FragmentProbe.h"
#include "Records.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(StreetGeometry_LaneConfig) == 24 && offsetof(StreetGeometry_LaneConfig, forward) == 12 &&
                  offsetof(StreetGeometry_LaneConfig, transportModes) == 16,
              "lane layout");
static_assert(offsetof(StreetType2LaneConfig, laneConfigs) == 72 && sizeof(StreetType2LaneConfig) == 96,
              "street type layout");
#pragma GCC diagnostic pop

bool FlexStreets_Enabled = true;
bool FlexStreets_CanBeUsed = false;
bool FlexStreets_Installed = false;
bool (*CreateStreetContext_ValidateLanes_Org)(hoststd::vector<StreetGeometry_LaneConfig>*) = nullptr;

// clang-format off
#ifndef _WIN32
// The call of the host's lane counter before its result is tested; the
// counter's entry becomes a jump to StreetShapeCountRoadLanes.
FRAGMENT_RECORD(fragmentCode_StreetShapeCountRoadLanes,
  REC_SEARCH("\x85\xc0\x7f\x0e\x48\x8b\x43\x50\x48\x39\x43\x58"),
  REC_FROM_FIRST(-5),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_INSERT_JMP(12, StreetShapeCountRoadLanes),
  REC_END);

// The call of the host's lane validation, 9 bytes after the stored count.
FRAGMENT_RECORD(fragmentCode_CreateStreetContext_ValidateLanes,
  REC_SEARCH("\x8b\x45\xa4\x41\x89\x45\x24\x85\xc0"),
  REC_SKIP(9),
  REC_STORE(CreateStreetContext_ValidateLanes_Org),
  REC_HOOK_CALL(CreateStreetContext_ValidateLanes_Hook),
  REC_END);

// The Linux host has no site of these two; declared, never run (an empty
// pattern would match anywhere).
FRAGMENT_RECORD(fragmentCode_CreateStreetContext_Call_StreetGeometry_IsBusLane,
  REC_NO_PATTERN,
  REC_SKIP(6),
  REC_WRITE("\x90\x90\x90\x90\x90\x90"),
  REC_END);

FRAGMENT_RECORD(fragmentCode_StreetType_NumStreetLanes,
  REC_NO_PATTERN,
  REC_FROM_FIRST(0),
  REC_INSERT_JMP(15, StreetType_NumStreetLanes),
  REC_END);
#else
FRAGMENT_RECORD(fragmentCode_StreetShapeCountRoadLanes,
  REC_SEARCH("\xc7\x40\x04\x01\x00\x00\x00\x4d\x8b\x2f\x49\x8b\xcd\xe8"),
  REC_SKIP(-1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_INSERT_JMP(12, StreetShapeCountRoadLanes),
  REC_END);

FRAGMENT_RECORD(fragmentCode_CreateStreetContext_ValidateLanes,
  REC_SEARCH("\x89\x6b\x24\x85\xed\x78"),
  REC_SKIP(4),
  REC_STORE(CreateStreetContext_ValidateLanes_Org),
  REC_HOOK_CALL(CreateStreetContext_ValidateLanes_Hook),
  REC_END);

// The jump after the host's bus-lane test in the street construction becomes
// no-op bytes.
FRAGMENT_RECORD(fragmentCode_CreateStreetContext_Call_StreetGeometry_IsBusLane,
  REC_SEARCH("\x0f\xba\xf0\x02\x89\x44\x24\x24\x48\x8d\x4c\x24\x24\xe8"),
  REC_SKIP(6),
  REC_WRITE("\x90\x90\x90\x90\x90\x90"),
  REC_END);

FRAGMENT_RECORD(fragmentCode_StreetType_NumStreetLanes,
  REC_SEARCH("\x4c\x8b\x41\x50\x33\xd2\x48\x8b\x41\x48\x49\x3b\xc0\x74\x25\x90"),
  REC_FROM_FIRST(0),
  REC_INSERT_JMP(15, StreetType_NumStreetLanes),
  REC_END);
#endif
// clang-format on

namespace {
unsigned int countLanes(const hoststd::vector<StreetGeometry_LaneConfig>& lanes, int32_t modes) {
  unsigned int n = 0;
  for (const StreetGeometry_LaneConfig& lane : lanes)
    if (lane.transportModes & modes) n++;
  return n;
}
}  // namespace

unsigned int StreetShapeCountRoadLanes(hoststd::vector<StreetGeometry_LaneConfig>* laneConfigs) {
  return countLanes(*laneConfigs, kRoadLaneModes);
}

unsigned int StreetType_NumStreetLanes(StreetType2LaneConfig* Streettype) {
  return countLanes(Streettype->laneConfigs, kStreetTypeLaneModes);
}

bool CreateStreetContext_ValidateLanes_Hook(hoststd::vector<StreetGeometry_LaneConfig>* laneConfigs) {
  for (StreetGeometry_LaneConfig& lane : *laneConfigs)
    if (lane.transportModes & kFlexLaneMode) lane.transportModes &= ~kModesClearedOnFlexLanes;
  return CreateStreetContext_ValidateLanes_Org(laneConfigs);
}

bool StreetGeometry_IsBusLane_Patched(int* transportModes) { return (*transportModes & 0xc) == 8; }

void FlexStreets_Enable(int setting) { FlexStreets_Enabled = setting != 0; }

#ifndef _WIN32
int findFlexStreets() {
  if (!FlexStreets_Enabled || FlexStreets_Installed) return 0;
  FlexStreets_Installed = true;
  // Both sites are looked for before either is written: a counter replaced
  // without the validation step would be a rule half in force.
  static const FragmentStep steps[] = {
      {&fragmentCode_StreetShapeCountRoadLanes, "fragmentCode_StreetShapeCountRoadLanes"},
      {&fragmentCode_CreateStreetContext_ValidateLanes, "fragmentCode_CreateStreetContext_ValidateLanes"},
  };
  if (FragmentRunAllOrNone(steps)) return 1;
  // The host's bus-lane test stays: the Linux host has no record for it.
  FlexStreets_CanBeUsed = true;
  return 0;
}
#else
int findFlexStreets() {
  if (!FlexStreets_Enabled || FlexStreets_Installed) return 0;
  FlexStreets_Installed = true;
  static const FragmentStep steps[] = {
      {&fragmentCode_StreetShapeCountRoadLanes, "fragmentCode_StreetShapeCountRoadLanes"},
      {&fragmentCode_CreateStreetContext_ValidateLanes, "fragmentCode_CreateStreetContext_ValidateLanes"},
      {&fragmentCode_CreateStreetContext_Call_StreetGeometry_IsBusLane,
       "Can't patch CreateStreetContext call StreetGeometry::IsBusLane"},
      {&fragmentCode_StreetType_NumStreetLanes, "Can't patch StreetType::NumStreetLanes"},
  };
  if (FragmentRunAllOrNone(steps)) return 1;
  FlexStreets_CanBeUsed = true;
  return 0;
}
#endif

int FlexStreets_LUAIsEnabled(lua_State* L) {
  lua_pushboolean(L, FlexStreets_CanBeUsed && FlexStreets_Enabled);
  return 1;
}

int FlexStreets_Register(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"isEnabled", FlexStreets_LUAIsEnabled},
      {nullptr, nullptr},
  };
  luaL_setfuncs(L, functions, 0);
  return 0;
}
