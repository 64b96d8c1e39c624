// Line-destination and entity-id labels: two label types that the host's
// model label lists may name ("LINE_DESTINATION", "ENTITYID"), the end-station
// data that scripts hand over, and the hooks that build the two types' texts.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "HostStd.h"
#include "ReadWriteLock.h"

struct lua_State;
struct FragmentCode;
namespace ecs {
struct Engine;
}

// A line's registered end stations: station group id -> occurrence of that
// group among the line's stops (1 = its first stop there) -> caption (empty:
// show the group's own name).
class LineExtraData {
 public:
  explicit LineExtraData(int lineId) : lineId(lineId) {}
  int addEndStation(int entityid, int entityididx, std::string caption);

  std::vector<bool> m_endStation;  // never filled
  std::unordered_map<int, std::unordered_map<int, std::string>> endStations;
  int lineId;
};

constexpr int kLabelTypeLineName = 3;
constexpr int kLabelTypeLineDestination = 99;
constexpr int kLabelTypeEntityId = 100;

// Both live until the process ends (allocated once, never destroyed): the
// host's label threads and exit handlers may still build labels or hand
// over data after the module's static objects are gone.
extern std::map<int, LineExtraData>& LineDestData;
extern ReadWriteLock& LineDestDataLock;

extern bool LabelSystem_Enabled;
extern bool LabelSystem_CanBeUsed;
extern bool LabelSystemInstalled;

// The host's texts are its own string objects (hoststd::string): the builder
// and the translator construct them in the caller's result slot, and the
// host frees them.
using GenerateLabelTextFn = hoststd::string (*)(ecs::Engine* engine, long long entityId, int a4, char type,
                                                char filter, void* a7, long long a8, void* stationGroupSystem,
                                                unsigned a10);
extern hoststd::string (*TranslateStringPtr)(const char* text);
extern GenerateLabelTextFn GenerateLabelText_OrgPtr;

// The Windows host's label-type value as its reader gets it (40 bytes).
constexpr char kVariantString = 3;
struct VariantReadLabel {
  hoststd::string data;  // the label's type name
  char type;             // the value's kind; kVariantString for a text
};
extern char (*model_metadata__LabelList__Label__ReadLabelType_OrgPtr)(void* a1, VariantReadLabel* a2);

// Hooks the host calls.
hoststd::string GenerateLabelText_Hook(ecs::Engine* engine, long long entityId, int a4, char type, char filter,
                                       void* a7, long long a8, void* stationGroupSystem, unsigned a10);
long long model_metadata__LabelList__Label__ReadLabelType_Hook_Linux(std::string* label, char* line_name);
char model_metadata__LabelList__Label__ReadLabelType_Hook(void* a1, VariantReadLabel* a2);
hoststd::string* MakeNextDestinationText_Hook(hoststd::string* retstr, ecs::Engine* engine, int entityId,
                                              int offset, bool relative);

// A key of the end-station table, "GROUP-OCCURRENCE": false for a key to skip.
bool LabelSystem_ParseEndStationKey(const char* key, int* group, int* occurrence);

void LabelSystem_Enable(int value);
int findLabelSystem();
int LabelSystem_Register(lua_State* L);
int LabelSystem_LUAUpdate(lua_State* L);
int LabelSystem_LUAIsEnabled(lua_State* L);

extern FragmentCode fragCode_TranslateString;
extern FragmentCode fragCode_TranslateStringNew;
extern FragmentCode fragCode_TranslateStringNew2;
extern FragmentCode fragCode_GenerateLabelText;
extern FragmentCode fragCode_GenerateLabelText_SecondCall;
extern FragmentCode fragCode_ReadLabelType;
