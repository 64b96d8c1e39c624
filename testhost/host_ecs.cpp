// The stand-in host's entity-component system and labels: an engine laid out
// as the game's (component records in per-type vectors, each entity's
// (type index, data index) pairs in a table by entity id), the component
// types the module finds by their type names, the four host functions the
// module calls, the label builder with its translator and the label-type
// reader that the planted sites of sites_ecs.S run.
//
// Options (--set KEY=VALUE):
//   label_reader=near   the label-type reader decides with a near jump, a
//                       shape the module's reader record does not know
//   ecs_typename=missing:TYPE       the component type's name (Name, Line,
//                                   TransportVehicle, Train) is spoilt
//   ecs_typename=unreferenced:TYPE  its type-information object no longer
//                                   points at the name
//
// Host table:
//   host.ecs_entity{name = TEXT, line = {GROUP, ...}, vehicle = {line = ID,
//       stop = INDEX, state = N}}  -> the new entity's id, with the given
//                                     components (each optional)
//   host.label_text(entity, type [, a4 [, filter]])
//                                   -> the label text the host builds on its
//                                      label thread
//   host.label_last_call()          -> the arguments the host's own builder
//                                      last received, or nil
//   host.read_label_type(name)      -> the host's type value of a label type
//                                      name (-1 for a name it does not know)
//   host.label_threads_start(n, entity, type)
//                                   -- n label threads build that label
//                                      until stopped
//   host.label_threads_stop()       -> {[text] = count} of what they built
//   host.label_seconds(entity, type, n)
//                                   -> seconds for n labels built on the
//                                      calling thread
//   host.label_at_exit(entity, type, text)
//                                   -- at process exit (from a C exit
//                                      handler registered now) the label
//                                      must read text, or the process ends
//                                      with status 3
//   host.feature_bytes(FEATURE)     -> the bytes of every site that feature
//                                      ("labels", "streets", "layers") may
//                                      patch, as one string
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "common/entity_spec.h"
#include "common/label_calls.h"
#include "host.h"
#include "lauxlib.h"
#include "lua.h"

// ---- component types, named as the game's ------------------------------------------

namespace ecs {
struct Entity {
  int32_t id;
};
namespace component {
struct Name {
  std::string name;
};
struct Line_Stop_Summer {
  Entity entityStationGroup;
  Entity stationAndTerminal_first;
  Entity stationAndTerminal_second;
  int32_t loadMode;
  float minWaitingTime;
  float maxWaitingTime;
  std::vector<Entity> waypoints;
  char stopConfig[88];
  char unknownLinux[16];
};
struct Line {
  std::vector<Line_Stop_Summer> stops;
  int32_t waitingTime;
  int32_t unknown_30;
  int64_t vehicleInfo_defaultPrice;
  int64_t unknown;
};
struct TransportVehicle {
  int32_t type;
  int32_t field_4;
  char transportVehicleConfig[56];
  char config[80];
  int32_t state;
  int32_t userStopped;
  int32_t depotid;
  int32_t sellOnArrival;
  int32_t lineId;
  int32_t stopIndex;
  char rest[168];
};
struct Train {
  std::vector<Entity> vehicles;
  int32_t reservedFrom;
  int32_t reservedTo;
};
}  // namespace component
}  // namespace ecs

using ecs::Entity;
namespace component = ecs::component;

#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(component::Name) == 32 && sizeof(component::Line) == 48 &&
                  sizeof(component::Line_Stop_Summer) == 152 && sizeof(component::Train) == 32,
              "component sizes");
static_assert(offsetof(component::TransportVehicle, state) == 144 &&
                  offsetof(component::TransportVehicle, lineId) == 160 &&
                  offsetof(component::TransportVehicle, stopIndex) == 164 &&
                  sizeof(component::TransportVehicle) == 336,
              "TransportVehicle layout");

// ---- the engine --------------------------------------------------------------------

namespace {

using namespace hostecs;  // the entity records and the type indices

struct CompVec {
  void* vftbl;
  int64_t componentTypeId;
  char unknown[88];
  char* begin;
  char* end;
  char* capacity;
};

struct HostComponentManager {
  const std::type_info* types[7];  // the component types by type index
  CompVec** datasBegin;
  CompVec** datasEnd;
  CompVec** datasCapacity;
};

struct HostEngine {
  void* field_0;
  void* field_8;
  void* field_16;
  void* families[3];
  void* systems[3];
  HostComponentManager manager;
  EntityEntry* entitiesBegin;
  EntityEntry* entitiesEnd;
  EntityEntry* entitiesCapacity;
  char unknown[424];
  int16_t beginCalled;
  char allowHack;
};
static_assert(offsetof(HostEngine, manager) == 72 && offsetof(HostEngine, manager.datasBegin) == 128 &&
                  offsetof(HostEngine, entitiesBegin) == 152 && offsetof(HostEngine, beginCalled) == 600 &&
                  sizeof(HostEngine) == 608,
              "engine layout");
static_assert(offsetof(CompVec, begin) == 104 && sizeof(CompVec) == 128, "component vector layout");

struct World {
  std::mutex mutex;  // creation only; labels read without it
  HostEngine engine{};
  CompVec vecs[kTypes]{};
  CompVec* datas[kTypes]{};
  std::vector<EntityEntry> entities;
  std::vector<std::vector<TypeDataPair>> pairs;
  std::vector<component::Name> names;
  std::vector<component::Line> lines;
  std::vector<component::TransportVehicle> vehicles;
  std::vector<component::Train> trains;

  World() {
    engine.manager.types[kTrain] = &typeid(component::Train);
    engine.manager.types[kTransportVehicle] = &typeid(component::TransportVehicle);
    engine.manager.types[kLine] = &typeid(component::Line);
    engine.manager.types[kName] = &typeid(component::Name);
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
    engine.manager.datasBegin = datas;
    engine.manager.datasEnd = datas + kTypes;
    engine.manager.datasCapacity = datas + kTypes;
    sync();
  }

  template <typename T>
  void syncVec(int type, std::vector<T>& v) {
    vecs[type].begin = reinterpret_cast<char*>(v.data());
    vecs[type].end = reinterpret_cast<char*>(v.data() + v.size());
    vecs[type].capacity = reinterpret_cast<char*>(v.data() + v.capacity());
  }

  void sync() {
    syncVec(kName, names);
    syncVec(kLine, lines);
    syncVec(kTransportVehicle, vehicles);
    syncVec(kTrain, trains);
    engine.entitiesBegin = entities.data();
    engine.entitiesEnd = entities.data() + entities.size();
    engine.entitiesCapacity = entities.data() + entities.capacity();
  }
};

World& world() {
  static World* w = new World();  // lives until the process ends
  return *w;
}

const TypeDataPair* findPair(HostEngine* engine, int entity, int type) {
  if (entity < 0 || engine->entitiesBegin + entity >= engine->entitiesEnd) return nullptr;
  const EntityEntry& e = engine->entitiesBegin[entity];
  for (const TypeDataPair* p = e.start; p < e.end; p++)
    if (p->typeindexid == type) return p;
  return nullptr;
}

}  // namespace

// ---- the host's entity-component functions --------------------------------------

extern "C" {
__attribute__((noinline)) int host_ecs_GetComponentTypeIndex(HostComponentManager* manager, void* const* typeinfo) {
  for (int i = 0; i < kTypes; i++)
    if (manager->types[i] == *typeinfo) return i;
  return -1;
}

// The game answers -1 for an entity without the component; a caller that
// does not check reads before the type's records.
__attribute__((noinline)) int host_ecs_GetComponentDataIndex(HostEngine* engine, const Entity* entity, int type) {
  const TypeDataPair* p = findPair(engine, entity->id, type);
  return p ? p->dataindex : -1;
}

__attribute__((noinline)) bool host_ecs_HasComponent(HostEngine* engine, const Entity* entity, void* const* typeinfo) {
  return findPair(engine, entity->id, host_ecs_GetComponentTypeIndex(&engine->manager, typeinfo)) != nullptr;
}

__attribute__((noinline)) component::TransportVehicle* host_ecs_GetComponentTransportVehicle(HostEngine* engine,
                                                                                            Entity* entity) {
  const TypeDataPair* p = findPair(engine, entity->id, kTransportVehicle);
  if (!p) return nullptr;
  return reinterpret_cast<component::TransportVehicle*>(engine->manager.datasBegin[kTransportVehicle]->begin) +
         p->dataindex;
}
}

// ---- translator, label builder and label-type reader -----------------------------

namespace {
hostlabels::LastCall g_lastCall;
}  // namespace

extern "C" {
__attribute__((noinline)) std::string host_TranslateString(const char* text) {
  if (strcmp(text, "No Line") == 0) return "Keine Linie";
  if (strcmp(text, "Going to depot") == 0) return "Fahrt ins Depot";
  return text;
}

// The host's own label texts: the vehicle's line name for LINE_NAME (3),
// a text naming type and entity for every other type.
__attribute__((noinline)) std::string host_GenerateLabelText(HostEngine* engine, long long entityId, int a4,
                                                             char type, char filter, void* a7, long long a8,
                                                             void* stationGroupSystem, unsigned a10) {
  g_lastCall.note(
      {uintptr_t(engine), entityId, a4, type, filter, uintptr_t(a7), a8, uintptr_t(stationGroupSystem), a10});
  if (type == 3) {
    Entity vehicle{int32_t(entityId)};
    component::TransportVehicle* tv = host_ecs_GetComponentTransportVehicle(engine, &vehicle);
    if (!tv) return "";
    const TypeDataPair* p = findPair(engine, tv->lineId, kName);
    if (!p) return "";
    return reinterpret_cast<component::Name*>(engine->manager.datasBegin[kName]->begin)[p->dataindex].name;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "host label %d of %lld", int(type), entityId);
  return buf;
}

__attribute__((noinline)) int host_label_compare(const std::string* label, const char* name) {
  return label->compare(name);
}

std::string* host_label_site(std::string* out, HostEngine* engine, const int* entity, int a4, int type, int filter);
int host_read_label_type(const std::string* name);
extern uint8_t host_read_label_type_decision[];
}

namespace {

std::string buildLabel(int entity, int type, int a4 = 0, int filter = 0) {
  std::string text;
  host_label_site(&text, &world().engine, &entity, a4, type, filter);
  return text;
}

// The reader's other shape: the same decision with a near jump (0f 84)
// instead of the short one (74), in the room the site leaves for it.
void useNearReader() {
  uint8_t* p = host_read_label_type_decision;
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(page - 1);
  mprotect(reinterpret_cast<void*>(start), size_t(page) * 2, PROT_READ | PROT_WRITE | PROT_EXEC);
  int8_t rel8 = int8_t(p[8]);
  int32_t rel32 = int32_t(rel8) - 4;
  p[7] = 0x0f;
  p[8] = 0x84;
  memcpy(p + 9, &rel32, 4);
  p[13] = 0x90;
  p[14] = 0x90;
  mprotect(reinterpret_cast<void*>(start), size_t(page) * 2, PROT_READ | PROT_EXEC);
}

const std::type_info* componentType(const std::string& name) {
  if (name == "Name") return &typeid(component::Name);
  if (name == "Line") return &typeid(component::Line);
  if (name == "TransportVehicle") return &typeid(component::TransportVehicle);
  if (name == "Train") return &typeid(component::Train);
  return nullptr;
}

// Writes bytes into the host's read-only image (its first segment holds the
// type names and type-information objects).
void writeHostBytes(void* at, const void* bytes, size_t n) {
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~uintptr_t(page - 1);
  size_t len = reinterpret_cast<uintptr_t>(at) + n - start;
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_WRITE | PROT_EXEC);
  memcpy(at, bytes, n);
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_EXEC);
}

void spoilTypeName(const std::string& how) {
  size_t colon = how.find(':');
  const std::type_info* type = colon == std::string::npos ? nullptr : componentType(how.substr(colon + 1));
  std::string kind = how.substr(0, colon);
  if (!type || (kind != "missing" && kind != "unreferenced")) {
    fprintf(stderr, "testhost: ecs_typename takes missing:TYPE or unreferenced:TYPE, not '%s'\n", how.c_str());
    hostQuickExit(1);
  }
  const char* name = type->name();
  if (kind == "missing") {
    const char spoilt = 'X';
    writeHostBytes(const_cast<char*>(name), &spoilt, 1);
  } else {
    // The object's second word is its name; point it one byte on.
    const char* elsewhere = name + 1;
    writeHostBytes(reinterpret_cast<char*>(const_cast<std::type_info*>(type)) + 8, &elsewhere, sizeof elsewhere);
  }
}

void prepareEcs() {
  world();
  if (const char* how = hostSetting("ecs_typename")) spoilTypeName(how);
  if (const char* reader = hostSetting("label_reader")) {
    if (strcmp(reader, "near") == 0) {
      useNearReader();
    } else {
      fprintf(stderr, "testhost: unknown label_reader '%s' (near)\n", reader);
      hostQuickExit(1);
    }
  }
}

// ---- the host table ---------------------------------------------------------------

int host_ecs_entity(lua_State* L) {
  const hostecs::EntitySpec spec = hostecs::readEntitySpec(L, 1);
  const int id = hostecs::addEntity(
      world(), spec, [](const std::string& name) { return component::Name{name}; },
      [](const std::vector<int32_t>& groups) {
        component::Line line{};
        for (int32_t group : groups) {
          component::Line_Stop_Summer stop{};
          stop.entityStationGroup.id = group;
          stop.stationAndTerminal_first.id = group + 1000;
          line.stops.push_back(stop);
        }
        return line;
      });
  if (id < 0) return luaL_error(L, "too many entities");
  lua_pushinteger(L, id);
  return 1;
}

int host_label_text(lua_State* L) { return hostlabels::labelText(L, buildLabel); }

int host_label_last_call(lua_State* L) { return g_lastCall.push(L, uintptr_t(&world().engine)); }

int host_read_label_type_lua(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  std::string name(s, len);
  lua_pushinteger(L, host_read_label_type(&name));
  return 1;
}

// ---- label threads ------------------------------------------------------------------

hostlabels::LabelThreads* const g_labelThreads = new hostlabels::LabelThreads;

int host_label_threads_start(lua_State* L) { return g_labelThreads->start(L, buildLabel); }
int host_label_threads_stop(lua_State* L) { return g_labelThreads->stop(L); }

int host_label_seconds(lua_State* L) {
  int entity = int(luaL_checkinteger(L, 1));
  int type = int(luaL_checkinteger(L, 2));
  lua_Integer n = luaL_checkinteger(L, 3);
  luaL_argcheck(L, n > 0, 3, "positive count expected");
  size_t total = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (lua_Integer i = 0; i < n; i++) total += buildLabel(entity, type).size();
  auto t1 = std::chrono::steady_clock::now();
  lua_pushnumber(L, std::chrono::duration<double>(t1 - t0).count());
  lua_pushinteger(L, lua_Integer(total));
  return 2;
}

// Every byte a game feature may patch: each of its sites' pattern and the 16
// bytes after it (where the patched calls and jumps sit), and for the street
// rule the start of the host's lane counter, which the rule replaces.
int host_feature_bytes(lua_State* L) {
  static const std::map<std::string, std::vector<const char*>> kFeatureSites = {
      {"labels", {"GenerateLabelText", "ReadLabelType", "TranslateStringNew2"}},
      {"streets", {"StreetShapeCountRoadLanes", "CreateStreetContext_ValidateLanes"}},
      {"layers", {"UISetLayer_ManagerA", "UISetLayer_ManagerB", "UISetLayer_GetGameUI"}},
  };
  const char* feature = luaL_checkstring(L, 1);
  auto it = kFeatureSites.find(feature);
  if (it == kFeatureSites.end()) return luaL_argerror(L, 1, "labels, streets or layers");
  std::string out;
  for (const char* name : it->second) {
    const HostSite* s = findSite(name);
    if (!s) return luaL_error(L, "no site %s", name);
    out.append(reinterpret_cast<const char*>(s->address), size_t(s->length) + 16);
  }
  if (it->first == "streets")
    out.append(static_cast<const char*>(findSite("StreetShapeCountRoadLanes")->target), 16);
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

struct ExitLabel {
  int entity;
  int type;
  std::string text;
};
std::vector<ExitLabel>& exitLabels() {
  static auto* labels = new std::vector<ExitLabel>;  // still there at exit
  return *labels;
}

void buildExitLabel() {
  ExitLabel want = exitLabels().back();
  exitLabels().pop_back();
  std::string text = buildLabel(want.entity, want.type);
  if (text != want.text) {
    fprintf(stderr, "testhost: label %d of entity %d at exit: expected \"%s\", got \"%s\"\n", want.type,
            want.entity, want.text.c_str(), text.c_str());
    hostQuickExit(3);
  }
  fprintf(stderr, "testhost: label %d of entity %d at exit: \"%s\"\n", want.type, want.entity, text.c_str());
}

int host_label_at_exit(lua_State* L) {
  int entity = int(luaL_checkinteger(L, 1));
  int type = int(luaL_checkinteger(L, 2));
  std::string text = luaL_checkstring(L, 3);
  exitLabels().push_back({entity, type, text});
  if (atexit(buildExitLabel) != 0) return luaL_error(L, "atexit failed");
  return 0;
}

const luaL_Reg kEcsFunctions[] = {
    {"ecs_entity", host_ecs_entity},
    {"label_text", host_label_text},
    {"label_last_call", host_label_last_call},
    {"read_label_type", host_read_label_type_lua},
    {"label_threads_start", host_label_threads_start},
    {"label_threads_stop", host_label_threads_stop},
    {"label_seconds", host_label_seconds},
    {"feature_bytes", host_feature_bytes},
    {"label_at_exit", host_label_at_exit},
    {nullptr, nullptr},
};

HostExtension g_ecsExtension(kEcsFunctions, prepareEcs);

}  // namespace
