// The street lane rule: the host counts a street's road lanes by the
// module's wider mode mask, and lanes of mode bit 15 lose modes 5 and 6
// before the host validates a street's lanes.
#pragma once

#include <cstdint>
#include <vector>

#include "HostStd.h"

struct lua_State;
struct FragmentCode;

struct StreetGeometry_LaneConfig {
  float speed;
  float width;
  float height;
  char forward;
  char padding[3];
  int32_t transportModes;  // bit set of the lane's transport modes
  int32_t paddingEnd;
};

struct StreetType2LaneConfig {
  char padding[72];
  hoststd::vector<StreetGeometry_LaneConfig> laneConfigs;
};

// Lanes of these modes count as road lanes of a street shape; the street
// type's count leaves out bit 15.
constexpr int32_t kRoadLaneModes = 0x8a7c;
constexpr int32_t kStreetTypeLaneModes = 0x0a7c;
constexpr int32_t kFlexLaneMode = 0x8000;
constexpr int32_t kModesClearedOnFlexLanes = 0x60;

extern bool FlexStreets_Enabled;
extern bool FlexStreets_CanBeUsed;
extern bool FlexStreets_Installed;
extern bool (*CreateStreetContext_ValidateLanes_Org)(hoststd::vector<StreetGeometry_LaneConfig>* laneConfigs);

unsigned int StreetShapeCountRoadLanes(hoststd::vector<StreetGeometry_LaneConfig>* laneConfigs);
unsigned int StreetType_NumStreetLanes(StreetType2LaneConfig* Streettype);
bool CreateStreetContext_ValidateLanes_Hook(hoststd::vector<StreetGeometry_LaneConfig>* laneConfigs);
bool StreetGeometry_IsBusLane_Patched(int* transportModes);

void FlexStreets_Enable(int setting);
int findFlexStreets();
int FlexStreets_Register(lua_State* L);
int FlexStreets_LUAIsEnabled(lua_State* L);

extern FragmentCode fragmentCode_StreetShapeCountRoadLanes;
extern FragmentCode fragmentCode_CreateStreetContext_ValidateLanes;
// Records with sites on the Windows host only.
extern FragmentCode fragmentCode_CreateStreetContext_Call_StreetGeometry_IsBusLane;
extern FragmentCode fragmentCode_StreetType_NumStreetLanes;
