// The Windows stand-in host's game features, in the Windows game's layouts:
// an entity-component engine (component records in per-type vectors, each
// entity's (type index, data index) pairs in a table by entity id, the
// component types identified by their type descriptors), the label builder,
// translator and label-type reader, street building, the manager windows'
// UI layers and the scripting resource set-up with its track-type
// accessors, all behind the planted sites of sites_features.S. Texts and
// vectors the module shares with the host are msvc.h's objects.
//
// Options (--set KEY=VALUE):
//   feature_knockout=SITE[+SITE...]  knocks those sites out like --knockout
//                                    ("none": none), so that a scenario can
//                                    run once per site and once whole
//   ecs_typename=missing:TYPE        the type descriptor's name of TYPE (Name,
//                                    Line, TransportVehicle, Train) is spoilt
//   label_reader=late                the label-type reader's stack adjustment
//                                    starts one byte later
//
// Host table:
//   host.ecs_entity{name = TEXT, line = {GROUP, ...}, vehicle = {line = ID,
//       stop = INDEX, state = N}, train = true} -> the new entity's id
//   host.typeindex_calls()      -> calls of the plain and the later
//                                  (Summer) component-type-index function
//   host.label_text(entity, type [, a4 [, filter]]) -> the text the host's
//                                  label thread builds (the host frees it)
//   host.label_last_call()      -> the arguments the host's own builder last
//                                  received, or nil
//   host.label_threads_start(n, entity, type) -- n label threads build that
//                                  label until stopped
//   host.label_threads_stop()   -> {[text] = count} of what they built
//   host.read_label_type(name [, kind [, capacity]]) -> the host's type
//                                  value of a label value (kind 3: a text;
//                                  capacity: the text on the heap with that
//                                  capacity however short), and whether the
//                                  host's reader got the caller's first
//                                  argument when it ran
//   host.build_street{modes...} -> {counted =, seen = {modes the validation
//                                  saw}, valid =, stored = (the lane count
//                                  the construction stored), bus = {refused
//                                  per lane}, typecount = }
//   host.open_manager("A"|"B", enable), host.layers(), host.layer_calls(),
//   host.set_game_ui(bool)      -- manager windows and the game UI's layers
//   host.tracktype_setup(scripts, editor [, key]) -> whether the set-up got
//                                  the read-only accessor back; fills both
//                                  tables through the host's constructors,
//                                  each accessor {kind = "ro"|"rw", key =,
//                                  repo = (the host's repository), flag =}
//   host.tracktype_calls()      -> {ro =, rw =} constructor calls so far
//   host.knock_out(name)        -- knocks a site out now: it disappears
//   host.restore_site(name)     -- undoes a knock-out: the site appears
//   host.feature_bytes(FEATURE) -> every byte that feature ("labels",
//                                  "streets", "layers", "tracktypes") may
//                                  patch, as one string
//   host.setting(KEY)           -> the value of --set KEY=VALUE, or nil
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/entity_spec.h"
#include "common/game_ui.h"
#include "common/label_calls.h"
#include "host.h"
#include "lauxlib.h"
#include "lua.h"
#include "msvc.h"

// ---- the game's records, Windows layouts --------------------------------------------

namespace {

struct Entity {
  int32_t id;
};
using namespace hostecs;  // the entity records and the type indices

struct CompVec {
  void* vftbl;
  int64_t componentTypeId;
  char unknown[48];
  MsvcVector<char> data;
};
struct ComponentManager {
  const void* types[8];  // the component types by type index
  MsvcVector<CompVec*> datas;
};
struct Engine {
  void* field_0;
  void* field_8;
  void* field_16;
  void* families[3];
  void* systems[3];
  ComponentManager manager;
  MsvcVector<EntityEntry> entities;
  char unknown[416];
};
static_assert(offsetof(CompVec, data) == 64, "component vector layout");
static_assert(offsetof(Engine, manager) == 72 && offsetof(Engine, manager.datas) == 136 &&
                  offsetof(Engine, entities) == 160,
              "engine layout");

struct Stop {
  Entity stationGroup;
  Entity first;
  Entity second;
  int32_t loadMode;
  float minWaitingTime;
  float maxWaitingTime;
  MsvcVector<Entity> waypoints;
  char stopConfig[88];
};
struct Line {
  MsvcVector<Stop> stops;
  int32_t waitingTime;
  int32_t unknown;
  int64_t defaultPrice;
};
struct TransportVehicle {
  int32_t type;
  int32_t field_4;
  char config[56];
  char caps[80];
  int32_t state;
  int32_t userStopped;
  int32_t depotid;
  int32_t sellOnArrival;
  int32_t lineId;
  int32_t stopIndex;
  char rest[168];
};
struct Train {
  MsvcVector<Entity> vehicles;
  int32_t reservedFrom;
  int32_t reservedTo;
};
static_assert(sizeof(Stop) == 136 && sizeof(Line) == 40 && sizeof(Train) == 32, "component sizes");
static_assert(offsetof(TransportVehicle, state) == 144 && offsetof(TransportVehicle, lineId) == 160 &&
                  offsetof(TransportVehicle, stopIndex) == 164 && sizeof(TransportVehicle) == 336,
              "vehicle layout");

struct VariantReadLabel {
  MsvcString data;
  char type;  // 3: a text
};
static_assert(sizeof(VariantReadLabel) == 40 && offsetof(VariantReadLabel, type) == 32, "label value layout");

struct Lane {
  float speed;
  float width;
  float height;
  char forward;
  char padding[3];
  int32_t transportModes;
  int32_t paddingEnd;
};
static_assert(sizeof(Lane) == 24 && offsetof(Lane, transportModes) == 16, "lane layout");
struct StreetContext {
  MsvcVector<Lane> lanes;
  char unknown[12];
  int32_t count;
};
static_assert(offsetof(StreetContext, count) == 0x24, "street context layout");
struct StreetType {
  char unknown[72];
  MsvcVector<Lane> lanes;
};
static_assert(offsetof(StreetType, lanes) == 0x48 && sizeof(StreetType) == 96, "street type layout");

using hostui::CGameUI;
struct ManagerWindow {
  void* vftbl;
  CGameUI* ui;
};

// A Lua table the host's scripting set-up fills.
struct TableObject {
  lua_State* L;
  int64_t ref;
};
struct Resources {
  char unknown[0x40];
  void* trackTypes;
};

}  // namespace

extern "C" {
extern char host_win_td_name[], host_win_td_line[], host_win_td_vehicle[], host_win_td_train[];

MsvcString* host_win_label_site(MsvcString* out, Engine* engine, const int32_t request[4]);
char host_win_read_label_type(void* a1, VariantReadLabel* value);
unsigned host_win_street_count_site(MsvcVector<Lane>* lanes);
bool host_win_validate_site(StreetContext* context, int count);
int host_win_bus_refused(int modes);
unsigned host_win_NumStreetLanes(StreetType* type);
void host_win_manager_a(ManagerWindow* window, int enable);
void host_win_manager_b(ManagerWindow* window, int enable);
void* host_win_tracktype_setup(TableObject* scripts, Resources* res, TableObject* editor);
}

// ---- the engine ---------------------------------------------------------------------

namespace {

struct World {
  std::mutex mutex;  // creation only; labels read without it
  Engine engine{};
  CompVec vecs[kTypes]{};
  CompVec* datas[kTypes]{};
  std::vector<EntityEntry> entities;
  std::vector<std::vector<TypeDataPair>> pairs;
  std::vector<MsvcString> names;
  std::vector<Line> lines;
  std::vector<TransportVehicle> vehicles;
  std::vector<Train> trains;

  World() {
    engine.manager.types[kTrain] = host_win_td_train;
    engine.manager.types[kTransportVehicle] = host_win_td_vehicle;
    engine.manager.types[kLine] = host_win_td_line;
    engine.manager.types[kName] = host_win_td_name;
    // Reserved once: records and pairs never move while labels read them.
    entities.reserve(kMaxEntities);
    pairs.reserve(kMaxEntities);
    names.reserve(kMaxEntities);
    lines.reserve(kMaxEntities);
    vehicles.reserve(kMaxEntities);
    trains.reserve(kMaxEntities);
    for (int i = 0; i < kTypes; i++) {
      vecs[i].vftbl = reinterpret_cast<void*>(uintptr_t(0x7e57c0de0000ull + i));
      vecs[i].componentTypeId = i;
      datas[i] = &vecs[i];
    }
    engine.manager.datas = {datas, datas + kTypes, datas + kTypes};
    sync();
  }

  template <typename T>
  void syncVec(int type, std::vector<T>& v) {
    vecs[type].data.first = reinterpret_cast<char*>(v.data());
    vecs[type].data.last = reinterpret_cast<char*>(v.data() + v.size());
    vecs[type].data.end = reinterpret_cast<char*>(v.data() + v.capacity());
  }

  void sync() {
    syncVec(kName, names);
    syncVec(kLine, lines);
    syncVec(kTransportVehicle, vehicles);
    syncVec(kTrain, trains);
    engine.entities = {entities.data(), entities.data() + entities.size(), entities.data() + entities.capacity()};
  }
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

int typeIndexOf(const ComponentManager* manager, const void* typeinfo) {
  for (int i = 0; i < kTypes; i++)
    if (manager->types[i] == typeinfo) return i;
  return -1;
}

const TypeDataPair* findPair(Engine* engine, int entity, int type) {
  if (entity < 0 || engine->entities.first + entity >= engine->entities.last) return nullptr;
  const EntityEntry& e = engine->entities.first[entity];
  for (const TypeDataPair* p = e.start; p < e.end; p++)
    if (p->typeindexid == type) return p;
  return nullptr;
}

template <typename T>
T* record(Engine* engine, int entity, int type) {
  const TypeDataPair* p = findPair(engine, entity, type);
  return p ? reinterpret_cast<T*>(engine->manager.datas.first[type]->data.first) + p->dataindex : nullptr;
}

long g_typeIndexCalls[2] = {0, 0};  // plain, Summer

// ---- labels --------------------------------------------------------------------------

hostlabels::LastCall g_lastCall;
void* g_readerFirstArgument = nullptr;

std::string hostLabel(int type, long long entity) {
  char buf[64];
  snprintf(buf, sizeof buf, "host label %d of %lld", type, entity);
  return buf;
}

// ---- streets and layers -----------------------------------------------------------------

constexpr int32_t kHostRoadLaneMask = 0x0a7e;
constexpr int32_t kRefusedMix = 0x8000;
constexpr int32_t kRefusedWith = 0x60;
constexpr int32_t kBusLane = 0x8;

std::mutex g_streetLock;
std::vector<int32_t> g_validated;

hostui::Layers g_layers;
CGameUI& g_ui = g_layers.ui;
thread_local CGameUI* t_currentUI = nullptr;

// ---- track types ------------------------------------------------------------------------

std::string g_trackKey = "trackTypeRep";
long g_trackCalls[2] = {0, 0};  // read-only, read-write
int g_trackRepo;

void* registerAccessor(TableObject* table, MsvcString* key, void* repo, uint32_t flag, const char* kind) {
  // The constructor owns its by-value key: read it, then destroy it.
  std::string k = msvcStringRead(key);
  msvcStringFree(key);
  lua_State* L = table->L;
  lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int>(table->ref));
  lua_createtable(L, 0, 3);
  lua_pushstring(L, kind);
  lua_setfield(L, -2, "kind");
  lua_pushboolean(L, repo == &g_trackRepo);
  lua_setfield(L, -2, "repo");
  lua_pushlstring(L, k.data(), k.size());
  lua_setfield(L, -2, "key");
  lua_pushinteger(L, flag & 0xff);
  lua_setfield(L, -2, "flag");
  lua_setfield(L, -2, k.c_str());
  lua_pop(L, 1);
  return reinterpret_cast<void*>(kind[1] == 'o' ? uintptr_t(0x5150) : uintptr_t(0x7777));
}

}  // namespace

// ---- the host's functions behind the sites ---------------------------------------------

extern "C" {
int host_win_GetComponentTypeIndex(ComponentManager* manager, void* const* typeinfo) {
  InterlockedIncrement(&g_typeIndexCalls[0]);
  return typeIndexOf(manager, *typeinfo);
}

int host_win_GetComponentTypeIndexSummer(ComponentManager* manager, void* const* typeinfo) {
  InterlockedIncrement(&g_typeIndexCalls[1]);
  return typeIndexOf(manager, *typeinfo);
}

bool host_win_HasComponent(Engine* engine, const Entity* entity, void* const* typeinfo) {
  return findPair(engine, entity->id, typeIndexOf(&engine->manager, *typeinfo)) != nullptr;
}

TransportVehicle* host_win_GetComponentTransportVehicle(Engine* engine, Entity* entity) {
  return record<TransportVehicle>(engine, entity->id, kTransportVehicle);
}

// The game's translations: the long one lives on the game's heap.
MsvcString* host_win_TranslateString(MsvcString* out, const char* text) {
  if (strcmp(text, "No Line") == 0)
    msvcStringInit(out, "Keine Linie");
  else if (strcmp(text, "Going to depot") == 0)
    msvcStringInit(out, "Fahrt ins Depot (Betriebshof)");
  else
    msvcStringInit(out, text, strlen(text));
  return out;
}

// The host's own label texts: the vehicle's line name for LINE_NAME (3),
// a text naming type and entity for every other type.
MsvcString* host_win_GenerateLabelText(MsvcString* out, Engine* engine, long long entityId, int a4, char type,
                                       char filter, void* a7, long long a8, void* stationGroupSystem, unsigned a10) {
  g_lastCall.note(
      {uintptr_t(engine), entityId, a4, type, filter, uintptr_t(a7), a8, uintptr_t(stationGroupSystem), a10});
  if (type == 3) {
    const TransportVehicle* tv = record<TransportVehicle>(engine, int(entityId), kTransportVehicle);
    const MsvcString* name = tv ? record<MsvcString>(engine, tv->lineId, kName) : nullptr;
    msvcStringInit(out, name ? msvcStringRead(name) : std::string());
    return out;
  }
  msvcStringInit(out, hostLabel(type, entityId));
  return out;
}

// The reader's answer for every value its quick test leaves: -2 for a value
// that is no text, then the names it knows, -1 for any other name.
char host_win_read_label_type_slow(void* a1, const VariantReadLabel* value) {
  g_readerFirstArgument = a1;
  if (value->type != 3) return -2;
  const std::string name = msvcStringRead(&value->data);
  if (name == "VEHICLE_NAME") return 2;
  if (name == "LINE_NAME") return 3;
  return -1;
}

unsigned host_win_count_lanes_own(const MsvcVector<Lane>* lanes) {
  unsigned n = 0;
  for (const Lane* lane = lanes->first; lane < lanes->last; lane++)
    if (lane->transportModes & kHostRoadLaneMask) n++;
  return n;
}

bool host_win_ValidateLanes(MsvcVector<Lane>* lanes) {
  std::lock_guard<std::mutex> guard(g_streetLock);
  g_validated.clear();
  bool ok = lanes->first != lanes->last;  // a street needs a lane
  for (const Lane* lane = lanes->first; lane < lanes->last; lane++) {
    g_validated.push_back(lane->transportModes);
    if ((lane->transportModes & kRefusedMix) && (lane->transportModes & kRefusedWith)) ok = false;
  }
  return ok;
}

bool host_win_IsBusLane(const int* modes) { return (*modes & kBusLane) != 0; }

void* host_win_GetGameUI() { return t_currentUI; }

void host_win_UISetLayer(void* ui, int layer, bool enable) { g_layers.set(ui, layer, enable); }

void host_win_tracktype_key(MsvcString* out) { msvcStringInit(out, g_trackKey); }

void* host_win_tracktype_ro_impl(TableObject* table, MsvcString* key, void* repo, uint32_t flag) {
  InterlockedIncrement(&g_trackCalls[0]);
  return registerAccessor(table, key, repo, flag, "ro");
}

void* host_win_tracktype_rw_impl(TableObject* table, MsvcString* key, void* repo, uint32_t flag) {
  InterlockedIncrement(&g_trackCalls[1]);
  return registerAccessor(table, key, repo, flag, "rw");
}
}

namespace {

// ---- knock-outs -------------------------------------------------------------------------

std::vector<std::string> g_knockedOut;

void flipSite(const SiteRow* site) {
  DWORD old = 0;
  VirtualProtect(site->pattern, 1, PAGE_EXECUTE_READWRITE, &old);
  site->pattern[0] ^= 0xFF;
  VirtualProtect(site->pattern, 1, old, &old);
  FlushInstructionCache(GetCurrentProcess(), site->pattern, 1);
}

bool knockedOut(const std::string& name) {
  if (siteKnockedOut(name)) return true;
  for (const std::string& k : g_knockedOut)
    if (k == name) return true;
  return false;
}

[[noreturn]] void badSetting(const char* what) {
  fprintf(stderr, "testhost_win: %s\n", what);
  fflush(stderr);
  ExitProcess(2);
}

void spoilTypeName(const std::string& how) {
  static const std::map<std::string, char*> kTypes = {
      {"Name", host_win_td_name},
      {"Line", host_win_td_line},
      {"TransportVehicle", host_win_td_vehicle},
      {"Train", host_win_td_train},
  };
  const size_t colon = how.find(':');
  auto it = colon == std::string::npos ? kTypes.end() : kTypes.find(how.substr(colon + 1));
  if (how.substr(0, colon) != "missing" || it == kTypes.end()) badSetting("ecs_typename takes missing:TYPE");
  it->second[16 + 4] = 'X';  // in the name, after ".?AU"
}

// The reader's entry as the host calls it.
char (*g_reader)(void*, VariantReadLabel*) = host_win_read_label_type;

// The reader's other shape: its stack adjustment one byte later, 29 bytes
// before the size test (a byte of padding before it, the no-op between the
// data pointer and the jump over the test dropped).
void useLateReader() {
  auto* f = reinterpret_cast<uint8_t*>(&host_win_read_label_type);
  static const uint8_t kStart[4] = {0x48, 0x83, 0xec, 0x48};
  if (memcmp(f, kStart, 4) != 0 || f[27] != 0xeb || f[29] != 0x90) badSetting("the label reader has changed shape");
  uint8_t late[30];
  late[0] = 0xcc;
  memcpy(late + 1, f, 14);       // the adjustment and the spills
  memcpy(late + 15, f + 14, 13); // the text's data pointer
  late[28] = 0xeb;               // the jump over the test, to the same place
  late[29] = 42 - 30;
  DWORD old = 0;
  VirtualProtect(f, sizeof late, PAGE_EXECUTE_READWRITE, &old);
  memcpy(f, late, sizeof late);
  VirtualProtect(f, sizeof late, old, &old);
  FlushInstructionCache(GetCurrentProcess(), f, sizeof late);
  g_reader = reinterpret_cast<char (*)(void*, VariantReadLabel*)>(f + 1);
}

void prepareFeatures() {
  world();
  if (const char* reader = hostSetting("label_reader")) {
    if (strcmp(reader, "late") != 0) badSetting("label_reader takes late");
    useLateReader();
  }
  t_currentUI = &g_ui;  // the thread that runs the scenario is the UI thread
  if (const char* list = hostSetting("feature_knockout")) {
    std::string all = std::string(list) + ",";
    for (char& c : all)
      if (c == '+') c = ',';
    for (size_t at = 0, comma; (comma = all.find(',', at)) != std::string::npos; at = comma + 1) {
      std::string name = all.substr(at, comma - at);
      if (name == "none" || name.empty()) continue;
      const SiteRow* site = findSite(name);
      if (!site) badSetting(("feature_knockout: no site " + name).c_str());
      flipSite(site);
      g_knockedOut.push_back(name);
    }
  }
  if (const char* how = hostSetting("ecs_typename")) spoilTypeName(how);
}

// ---- the host table ---------------------------------------------------------------------

int host_ecs_entity(lua_State* L) {
  const hostecs::EntitySpec spec = hostecs::readEntitySpec(L, 1);
  const int id = hostecs::addEntity(
      world(), spec,
      [](const std::string& text) {
        MsvcString name;
        msvcStringInit(&name, text.data(), text.size());
        return name;
      },
      [](const std::vector<int32_t>& groups) {
        // The stops in the game's heap, as the game's vector holds them.
        const size_t n = groups.size();
        Line line{};
        Stop* stops = n ? static_cast<Stop*>(msvcAllocate(n * sizeof(Stop))) : nullptr;
        for (size_t i = 0; i < n; i++) {
          Stop stop{};
          stop.stationGroup.id = groups[i];
          stop.first.id = stop.stationGroup.id + 1000;
          stops[i] = stop;
        }
        line.stops = {stops, stops + n, stops + n};
        return line;
      });
  if (id < 0) return luaL_error(L, "too many entities");
  lua_pushinteger(L, id);
  return 1;
}

int host_typeindex_calls(lua_State* L) {
  lua_pushinteger(L, g_typeIndexCalls[0]);
  lua_pushinteger(L, g_typeIndexCalls[1]);
  return 2;
}

// The label thread's text: the host takes the builder's text and frees it
// the game's way.
std::string buildLabel(int entity, int type, int a4, int filter) {
  const int32_t request[4] = {entity, a4, type, filter};
  MsvcString out;
  host_win_label_site(&out, &world().engine, request);
  std::string text = msvcStringRead(&out);
  msvcStringFree(&out);
  return text;
}

int host_label_text(lua_State* L) { return hostlabels::labelText(L, buildLabel); }

// Label threads: several host threads build one label until stopped.
hostlabels::LabelThreads* const g_labelThreads = new hostlabels::LabelThreads;

int host_label_threads_start(lua_State* L) { return g_labelThreads->start(L, buildLabel); }
int host_label_threads_stop(lua_State* L) { return g_labelThreads->stop(L); }

int host_label_last_call(lua_State* L) { return g_lastCall.push(L, uintptr_t(&world().engine)); }

int host_read_label_type_lua(lua_State* L) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  const int kind = int(luaL_optinteger(L, 2, 3));
  const lua_Integer capacity = luaL_optinteger(L, 3, 0);
  luaL_argcheck(L, capacity == 0 || (capacity > 15 && size_t(capacity) >= len), 3, "a heap capacity for the text");
  VariantReadLabel value;
  memset(&value, 0, sizeof value);
  if (capacity > 0) {
    // A text that once was longer: its heap block stays, whatever its size.
    value.data.capacity = uint64_t(capacity);
    value.data.size = len;
    value.data.ptr = static_cast<char*>(msvcAllocate(size_t(capacity) + 1));
    memcpy(value.data.ptr, s, len);
    value.data.ptr[len] = '\0';
  } else {
    msvcStringInit(&value.data, s, len);
  }
  value.type = static_cast<char>(kind);
  static int marker;
  g_readerFirstArgument = nullptr;
  const signed char type = static_cast<signed char>(g_reader(&marker, &value));
  msvcStringFree(&value.data);
  lua_pushinteger(L, type);
  lua_pushboolean(L, g_readerFirstArgument == nullptr || g_readerFirstArgument == &marker);
  return 2;
}

// Lanes of the given modes in the game's memory; freed by freeLanes.
MsvcVector<Lane> makeLanes(const std::vector<int32_t>& modes) {
  Lane* lanes = modes.empty() ? nullptr : static_cast<Lane*>(msvcAllocate(modes.size() * sizeof(Lane)));
  for (size_t i = 0; i < modes.size(); i++) {
    lanes[i] = Lane{};
    lanes[i].speed = 13.9f;
    lanes[i].width = 3.5f;
    lanes[i].forward = 1;
    lanes[i].transportModes = modes[i];
  }
  return {lanes, lanes + modes.size(), lanes + modes.size()};
}
void freeLanes(MsvcVector<Lane>* v) { msvcDeallocate(v->first, size_t(v->end - v->first) * sizeof(Lane)); }

int host_build_street(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  std::vector<int32_t> modes;
  for (int i = 1; i <= int(lua_rawlen(L, 1)); i++) {
    lua_rawgeti(L, 1, i);
    modes.push_back(int32_t(luaL_checkinteger(L, -1)));
    lua_pop(L, 1);
  }
  lua_createtable(L, 0, 5);

  MsvcVector<Lane> shape = makeLanes(modes);
  lua_pushinteger(L, host_win_street_count_site(&shape));
  lua_setfield(L, -2, "counted");
  freeLanes(&shape);

  StreetContext context{};
  context.lanes = makeLanes(modes);
  const bool valid = host_win_validate_site(&context, int(modes.size()));
  lua_pushboolean(L, valid);
  lua_setfield(L, -2, "valid");
  lua_pushinteger(L, context.count);
  lua_setfield(L, -2, "stored");
  freeLanes(&context.lanes);
  {
    std::lock_guard<std::mutex> guard(g_streetLock);
    lua_createtable(L, int(g_validated.size()), 0);
    for (size_t i = 0; i < g_validated.size(); i++) {
      lua_pushinteger(L, g_validated[i]);
      lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "seen");
  }

  lua_createtable(L, int(modes.size()), 0);
  for (size_t i = 0; i < modes.size(); i++) {
    lua_pushboolean(L, host_win_bus_refused(modes[i]));
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_setfield(L, -2, "bus");

  StreetType type{};
  type.lanes = makeLanes(modes);
  // A host whose street-type counter has another shape counts the same way.
  const unsigned typecount = knockedOut("StreetType_NumStreetLanes") ? host_win_count_lanes_own(&type.lanes)
                                                                     : host_win_NumStreetLanes(&type);
  lua_pushinteger(L, typecount);
  lua_setfield(L, -2, "typecount");
  freeLanes(&type.lanes);
  return 1;
}

int host_open_manager(lua_State* L) {
  const std::string which = luaL_checkstring(L, 1);
  luaL_checkany(L, 2);
  ManagerWindow window{nullptr, &g_ui};
  if (which == "A")
    host_win_manager_a(&window, lua_toboolean(L, 2));
  else if (which == "B")
    host_win_manager_b(&window, lua_toboolean(L, 2));
  else
    return luaL_argerror(L, 1, "A or B");
  return 0;
}

int host_layers(lua_State* L) { return g_layers.push(L, 0, 3); }
int host_layer_calls(lua_State* L) { return g_layers.pushCalls(L); }

int host_set_game_ui(lua_State* L) {
  t_currentUI = lua_toboolean(L, 1) ? &g_ui : nullptr;
  return 0;
}

int host_tracktype_setup(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TTABLE);
  if (!lua_isnoneornil(L, 3)) {
    size_t len = 0;
    const char* k = luaL_checklstring(L, 3, &len);
    g_trackKey.assign(k, len);
  }
  lua_pushvalue(L, 1);
  TableObject scripts{L, luaL_ref(L, LUA_REGISTRYINDEX)};
  lua_pushvalue(L, 2);
  TableObject editor{L, luaL_ref(L, LUA_REGISTRYINDEX)};
  Resources res{};
  res.trackTypes = &g_trackRepo;
  void* result = host_win_tracktype_setup(&scripts, &res, &editor);
  luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(scripts.ref));
  luaL_unref(L, LUA_REGISTRYINDEX, static_cast<int>(editor.ref));
  lua_pushboolean(L, result == reinterpret_cast<void*>(uintptr_t(0x5150)));
  return 1;
}

int host_tracktype_calls(lua_State* L) {
  lua_createtable(L, 0, 2);
  lua_pushinteger(L, g_trackCalls[0]);
  lua_setfield(L, -2, "ro");
  lua_pushinteger(L, g_trackCalls[1]);
  lua_setfield(L, -2, "rw");
  return 1;
}

int host_knock_out(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  const SiteRow* site = findSite(name);
  if (!site) return luaL_error(L, "no site %s", name.c_str());
  if (knockedOut(name)) return luaL_error(L, "site %s is knocked out already", name.c_str());
  flipSite(site);
  g_knockedOut.push_back(name);
  return 0;
}

int host_restore_site(lua_State* L) {
  const std::string name = luaL_checkstring(L, 1);
  for (auto it = g_knockedOut.begin(); it != g_knockedOut.end(); ++it)
    if (*it == name) {
      flipSite(findSite(name));
      g_knockedOut.erase(it);
      return 0;
    }
  return luaL_error(L, "site %s was not knocked out through feature_knockout or knock_out", name.c_str());
}

// Each site's pattern and the 24 bytes after it (where the patched calls and
// jumps sit), the label reader from its first byte, and the starts of the
// host's lane counters, which the street rule replaces.
int host_feature_bytes(lua_State* L) {
  static const std::map<std::string, std::vector<const char*>> kFeatureSites = {
      {"labels", {"GenerateLabelText", "ReadLabelType", "TranslateStringNew2"}},
      {"streets",
       {"StreetShapeCountRoadLanes", "CreateStreetContext_ValidateLanes", "StreetGeometry_IsBusLane",
        "StreetType_NumStreetLanes"}},
      {"layers", {"UISetLayer_ManagerA", "UISetLayer_ManagerB", "UISetLayer_GetGameUI"}},
      {"tracktypes", {"tracktype_ro", "tracktype_rw"}},
  };
  const char* feature = luaL_checkstring(L, 1);
  auto it = kFeatureSites.find(feature);
  if (it == kFeatureSites.end()) return luaL_argerror(L, 1, "labels, streets, layers or tracktypes");
  std::string out;
  for (const char* name : it->second) {
    const SiteRow* s = findSite(name);
    if (!s) return luaL_error(L, "no site %s", name);
    out.append(reinterpret_cast<const char*>(s->pattern), size_t(s->length) + 24);
  }
  if (it->first == "labels")
    out.append(reinterpret_cast<const char*>(findSite("ReadLabelType")->pattern) - 30, 30);
  if (it->first == "streets") out.append(static_cast<const char*>(findSite("StreetShapeCountRoadLanes")->target), 16);
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int host_setting(lua_State* L) {
  const char* v = hostSetting(luaL_checkstring(L, 1));
  if (v)
    lua_pushstring(L, v);
  else
    lua_pushnil(L);
  return 1;
}

const luaL_Reg kFeatureFunctions[] = {
    {"ecs_entity", host_ecs_entity},
    {"typeindex_calls", host_typeindex_calls},
    {"label_text", host_label_text},
    {"label_last_call", host_label_last_call},
    {"label_threads_start", host_label_threads_start},
    {"label_threads_stop", host_label_threads_stop},
    {"read_label_type", host_read_label_type_lua},
    {"build_street", host_build_street},
    {"open_manager", host_open_manager},
    {"layers", host_layers},
    {"layer_calls", host_layer_calls},
    {"set_game_ui", host_set_game_ui},
    {"tracktype_setup", host_tracktype_setup},
    {"tracktype_calls", host_tracktype_calls},
    {"knock_out", host_knock_out},
    {"restore_site", host_restore_site},
    {"feature_bytes", host_feature_bytes},
    {"setting", host_setting},
    {nullptr, nullptr},
};

HostExtension g_featuresExtension(kFeatureFunctions, prepareFeatures);

}  // namespace
