// Line-destination and entity-id labels: the host's label-type reader learns
// two more names, the host's label text builder is redirected so that those
// two types get their texts here, and scripts hand over which stops of a line
// are shown as its destination.
#include "VXR2/LabelSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "FragmentProbe.h"
#include "FragmentSearcher.h"
#include "Records.h"
#include "VXRLua.h"
#include "ecs/ecs.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#ifdef _WIN32
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(VariantReadLabel) == 40 && offsetof(VariantReadLabel, type) == 32, "label value layout");
#pragma GCC diagnostic pop
#endif

std::map<int, LineExtraData>& LineDestData = *new std::map<int, LineExtraData>;
ReadWriteLock& LineDestDataLock = *new ReadWriteLock;

bool LabelSystem_Enabled = false;
bool LabelSystem_CanBeUsed = false;
bool LabelSystemInstalled = false;

hoststd::string (*TranslateStringPtr)(const char*) = nullptr;
GenerateLabelTextFn GenerateLabelText_OrgPtr = nullptr;
char (*model_metadata__LabelList__Label__ReadLabelType_OrgPtr)(void*, VariantReadLabel*) = nullptr;

int LineExtraData::addEndStation(int entityid, int entityididx, std::string caption) {
  msglog(99, "addEndStation %i, %i, %s", entityid, entityididx, caption.c_str());
  endStations[entityid][entityididx] = std::move(caption);
  return 0;
}

// ---- fragment records ----------------------------------------------------------

#ifndef _WIN32
namespace {
// The reader's pattern carries the address of the host's "LINE_NAME" text in
// bytes 1 to 4; findLabelSystem puts it there before the record runs.
char readLabelTypePattern[] = "\xbe\xa2\xdd\x30\x03\x48\x89\xdf\xe8";
}  // namespace
#endif

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_TranslateStringNew2,
  REC_SEARCH("\x8b\x85\x5c\xfe\xff\xff\x85\xc0"),
  REC_FROM_FIRST(-5),
  REC_STORE(TranslateStringPtr),
  REC_END);

FRAGMENT_RECORD(fragCode_GenerateLabelText,
  REC_SEARCH("\x52\x6a\x00\x53\x41\x8b\x55\x00\xff\xb5\x58\xfe\xff\xff"),
  REC_STORE(GenerateLabelText_OrgPtr),
  REC_HOOK_CALL(GenerateLabelText_Hook),
  REC_END);

// The comparison of a label's type name with "LINE_NAME": the call goes to
// the reader hook, whose type value then decides the jump. Both places are
// checked before either is written, so that a reader of another shape keeps
// its own call.
FRAGMENT_RECORD(fragCode_ReadLabelType,
  REC_SEARCH(readLabelTypePattern),
  REC_SKIP(-1),
  REC_SETREG(1),
  REC_SKIP(5),
  REC_SETREG(2),
  REC_COMPARE("\xba\x03\x00\x00\x00\x85\xc0\x74"),
  REC_GETREG(1),
  REC_HOOK_CALL(model_metadata__LabelList__Label__ReadLabelType_Hook_Linux),
  REC_GETREG(2),
  REC_WRITE("\x89\xc2\x90\x90\x90\x85\xc0\x75"),
  REC_END);

// Declared and never run: empty patterns would match anywhere.
FRAGMENT_RECORD(fragCode_TranslateString,
  REC_NO_PATTERN,
  REC_FROM_FIRST(-5),
  REC_STORE(TranslateStringPtr),
  REC_END);

FRAGMENT_RECORD(fragCode_TranslateStringNew,
  REC_NO_PATTERN,
  REC_FROM_FIRST(-5),
  REC_STORE(TranslateStringPtr),
  REC_END);

// The builder's second call site; declared, never run.
FRAGMENT_RECORD(fragCode_GenerateLabelText_SecondCall,
  REC_SEARCH("\x8b\x8d\xb8\xfe\xff\xff\x41\x57\x53\x52\x41\x8b\x55\x00"),
  REC_HOOK_CALL(GenerateLabelText_Hook),
  REC_END);
#else
FRAGMENT_RECORD(fragCode_TranslateStringNew2,
  REC_SEARCH("\x48\x8b\xf8\x8d\x5e\x01\x48"),
  REC_FROM_FIRST(-5),
  REC_STORE(TranslateStringPtr),
  REC_END);

FRAGMENT_RECORD(fragCode_GenerateLabelText,
  REC_SEARCH("\x45\x8b\x4e\x04\x45\x8b\x06\x48\x8b\xd0\x48\x8d\x8d\x80\x00\x00\x00"),
  REC_STORE(GenerateLabelText_OrgPtr),
  REC_HOOK_CALL(GenerateLabelText_Hook),
  REC_END);

// The reader's test of a name's length against 4 leads back 30 bytes to its
// stack adjustment, which moves 10 bytes on so that a jump to the hook takes
// its place; the hook runs the host's reader from the moved adjustment.
FRAGMENT_RECORD(fragCode_ReadLabelType,
  REC_SEARCH("\x4c\x8b\x42\x10\x49\x83\xf8\x04\x75\x0e\x8b\x00"),
  REC_FROM_FIRST(-30),
  REC_LIMIT(1),
  REC_SEARCH("\x48\x83\xec\x48"),
  REC_SKIP(-4),
  REC_SETREG(1),
  REC_WRITE("\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x48\x83\xec\x48"),
  REC_SKIP(-4),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, model_metadata__LabelList__Label__ReadLabelType_OrgPtr),
  REC_GETREG(1),
  REC_INSERT_JMP(8, model_metadata__LabelList__Label__ReadLabelType_Hook),
  REC_END);
#endif
// clang-format on

// ---- label texts ------------------------------------------------------------------

namespace {

std::string translate(const char* text) {
  return TranslateStringPtr ? std::string(TranslateStringPtr(text)) : std::string(text);
}

// The station group's display name, or null when it has none.
const hoststd::string* groupName(ecs::Engine* engine, int group) {
  ecs::component::Name* name = ecs::getComponentFromEntity_Name(engine, group, ecs::typid::component::Name);
  return name ? &name->name : nullptr;
}

std::string destinationText(ecs::Engine* engine, int entityId) {
  ecs::Entity vehicle{entityId};
  ecs::component::TransportVehicle* tv =
      ecs::EngineFn::GetComponentTransportVehicle ? ecs::EngineFn::GetComponentTransportVehicle(engine, &vehicle)
                                                  : nullptr;
  if (!tv) return std::string();
  if (tv->state == ecs::component::kVehicleStateToDepot) return translate("Going to depot");
  if (tv->lineId == -1 || tv->stopIndex < 0) return translate("No Line");
  ecs::component::Line* line =
      ecs::getComponentFromEntity<ecs::component::Line>(engine, tv->lineId, ecs::typid::component::Line);
  if (!line) return "ERROR lineptr not found";

  const ecs::component::Line_Stop_Summer* stops = line->stops.start;
  const size_t n = line->stops.size();
  ReadWriteLock_SharedGuard guard(LineDestDataLock);
  auto entry = LineDestData.find(tv->lineId);
  if (entry == LineDestData.end()) {
    if (n == 0) return "#";
    const hoststd::string* name = groupName(engine, stops[0].entityStationGroup.id);
    return name ? std::string(*name) : std::string("#.");
  }
  if (n < 1) return "No Endstation found";
  const auto& endStations = entry->second.endStations;
  // A line has few end stations and most stops are none: the registered
  // groups of a small table are compared one by one before any hash lookup.
  constexpr size_t kFewGroups = 16;
  int registered[kFewGroups];
  size_t nregistered = 0;
  const bool few = endStations.size() <= kFewGroups;
  if (few)
    for (const auto& byGroup : endStations) registered[nregistered++] = byGroup.first;
  // The stops from the one the vehicle heads for, wrapping after the last.
  size_t i = size_t(int64_t(tv->stopIndex) % int64_t(n));
  for (size_t k = 0; k < n; k++, i = i + 1 == n ? 0 : i + 1) {
    const int group = stops[i].entityStationGroup.id;
    if (few && std::find(registered, registered + nregistered, group) == registered + nregistered) continue;
    auto byGroup = endStations.find(group);
    if (byGroup == endStations.end()) continue;
    int occurrence = 1;
    for (size_t j = 0; j < i; j++)
      if (stops[j].entityStationGroup.id == group) occurrence++;
    auto caption = byGroup->second.find(occurrence);
    if (caption == byGroup->second.end()) continue;
    if (!caption->second.empty()) return caption->second;
    const hoststd::string* name = groupName(engine, group);
    return name ? std::string(*name) : std::string("ERROR no stop name!");
  }
  return "No Endstation found";
}

}  // namespace

hoststd::string* MakeNextDestinationText_Hook(hoststd::string* retstr, ecs::Engine* engine, int entityId, int,
                                              bool) {
  *retstr = destinationText(engine, entityId);
  return retstr;
}

hoststd::string GenerateLabelText_Hook(ecs::Engine* engine, long long entityId, int a4, char type, char filter,
                                       void* a7, long long a8, void* stationGroupSystem, unsigned a10) {
  const signed char t = static_cast<signed char>(type);
  if (t == kLabelTypeLineDestination || t == kLabelTypeEntityId) {
    // Runs on the host's label threads: nothing may escape into the host.
    try {
      hoststd::string text;
      if (t == kLabelTypeLineDestination) {
        MakeNextDestinationText_Hook(&text, engine, static_cast<int>(entityId), 0, false);
      } else {
        char buf[16];
        snprintf(buf, sizeof buf, "%d", static_cast<int>(entityId));
        text = buf;
      }
      return text;
    } catch (...) {
      return hoststd::string();
    }
  }
  return GenerateLabelText_OrgPtr(engine, entityId, a4, type, filter, a7, a8, stationGroupSystem, a10);
}

long long model_metadata__LabelList__Label__ReadLabelType_Hook_Linux(std::string* label, char* line_name) {
  if (*label == line_name) return kLabelTypeLineName;
  if (*label == "LINE_DESTINATION") return kLabelTypeLineDestination;
  if (*label == "ENTITYID") return kLabelTypeEntityId;
  return 0;
}

char model_metadata__LabelList__Label__ReadLabelType_Hook(void* a1, VariantReadLabel* a2) {
  // Only a text names one of the two types. Every other value goes to the
  // host's own reader, which refuses it the host's way, as it did before the
  // hook was placed: an exception thrown from here would have to cross the
  // host's frames, and the host's compiler does not catch this module's
  // exceptions, so the game would end.
  if (a2->type == kVariantString) {
    if (a2->data == "LINE_DESTINATION") return kLabelTypeLineDestination;
    if (a2->data == "ENTITYID") return kLabelTypeEntityId;
  }
  return model_metadata__LabelList__Label__ReadLabelType_OrgPtr(a1, a2);
}

// ---- installation ---------------------------------------------------------------------

void LabelSystem_Enable(int value) { LabelSystem_Enabled = value != 0; }

int findLabelSystem() {
  if (!LabelSystem_Enabled || LabelSystemInstalled) return 0;
  LabelSystemInstalled = true;
  if (!ecs::systemok) {
    msglog(4, "findLabelSystem needs ecs pointers");
    return 0;
  }
  if (FragmentRunCodeX(&fragCode_TranslateStringNew2)) {
    msglog(4, "Can't find TranslateString");
    return 1;
  }
#ifndef _WIN32
  // The label-type reader is recognised by the address of the host's
  // "LINE_NAME" text, which its pattern carries.
  static const char kLineName[] = "LINE_NAME";
  void* lineName = nullptr;
  if (FragmentSearcher::instance()->find(".text", reinterpret_cast<const uint8_t*>(kLineName), sizeof kLineName,
                                         &lineName)) {
    msglog(4, "Can't find LINE_NAME in .rodata");
    return 1;
  }
  const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lineName));
  for (int i = 0; i < 4; i++) readLabelTypePattern[1 + i] = static_cast<char>((low >> (8 * i)) & 0xff);
#endif
  // Every site is looked for before any is written: a host where one is
  // missing keeps all of its own code.
  static const FragmentStep steps[] = {
      {&fragCode_GenerateLabelText, "Can't find GenerateLabelText"},
      {&fragCode_ReadLabelType, "Can't find Read Label Type from lua model"},
  };
  if (FragmentRunAllOrNone(steps)) return 1;
  LabelSystem_CanBeUsed = true;
  return 0;
}

// ---- the LabelSystem table ---------------------------------------------------------

bool LabelSystem_ParseEndStationKey(const char* key, int* group, int* occurrence) {
  const char* hyphen = strchr(key, '-');
  if (!hyphen) return false;
  *group = static_cast<int32_t>(strtoll(key, nullptr, 10));
  *occurrence = static_cast<int32_t>(strtoll(hyphen + 1, nullptr, 10));
  return *group > 0 && *occurrence > 0;
}

namespace {

// The end stations of one line from its table at index `endStations`.
void readEndStations(lua_State* L, int endStations, LineExtraData* line) {
  lua_pushnil(L);
  while (lua_next(L, endStations) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      const char* key = lua_tostring(L, -2);
      msglog(99, "Found Stop key %s", key);
      int group = 0, occurrence = 0;
      if (LabelSystem_ParseEndStationKey(key, &group, &occurrence)) {
        std::string caption;
        if (lua_istable(L, -1)) {
          VXRLUA_GetFieldUnwindSafe(L, -1, "caption");
          if (lua_type(L, -1) == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, -1, &len);
            caption.assign(s, len);
          }
          lua_pop(L, 1);
        }
        line->addEndStation(group, occurrence, std::move(caption));
      }
    }
    lua_pop(L, 1);
  }
}

// The new data lives in this function's frame while the script's tables are
// read (their metamethods may raise): run through VXRLUA_CallUnwindSafe and
// read with VXRLUA_GetFieldUnwindSafe, so that it is freed on every path.
int updateBody(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);
  luaL_checkstack(L, 10, "LabelSystem.updateData");
  VXRLUA_GetFieldUnwindSafe(L, 1, "version");
  if (!lua_isnumber(L, -1)) return 0;
  const lua_Integer version = lua_tointeger(L, -1);
  msglog(99, "Version: %i", static_cast<int>(version));
  if (version != 1) return 0;

  // The new data is built without the lock; a Lua error while reading it
  // leaves the current data as it is.
  std::map<int, LineExtraData> data;
  VXRLUA_GetFieldUnwindSafe(L, 1, "lines");
  const int lines = lua_gettop(L);
  if (lua_istable(L, lines)) {
    lua_pushnil(L);
    while (lua_next(L, lines) != 0) {
      if (lua_type(L, -2) == LUA_TNUMBER) {
        const int id = static_cast<int>(lua_tointegerx(L, -2, nullptr));
        msglog(99, "creating extradata for %i", id);
        LineExtraData line(id);
        if (lua_istable(L, -1)) {
          VXRLUA_GetFieldUnwindSafe(L, -1, "endStations");
          msglog(99, "endStations for %i", id);
          if (lua_istable(L, -1)) readEndStations(L, lua_gettop(L), &line);
          lua_pop(L, 1);
        }
        data.emplace(id, std::move(line));
      }
      lua_pop(L, 1);
    }
  }

  msglog(99, "Get ReadWriteLock_ExclusiveGuard for LineDestDataLock");
  {
    ReadWriteLock_ExclusiveGuard guard(LineDestDataLock);
    LineDestData.swap(data);
  }
  msglog(99, "LineDestDataLock upgrade done");
  return 0;  // the previous data goes with `data`, outside the lock
}

}  // namespace

int LabelSystem_LUAUpdate(lua_State* L) { return VXRLUA_CallUnwindSafe(L, updateBody); }

int LabelSystem_LUAIsEnabled(lua_State* L) {
  lua_pushboolean(L, LabelSystem_CanBeUsed && LabelSystem_Enabled);
  return 1;
}

int LabelSystem_Register(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"updateData", LabelSystem_LUAUpdate},
      {"isEnabled", LabelSystem_LUAIsEnabled},
      {nullptr, nullptr},
  };
  luaL_setfuncs(L, functions, 0);
  return 0;
}
