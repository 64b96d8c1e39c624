// A scenario's description of one entity of a stand-in's engine, read from
// the table given to host.ecs_entity: which components the entity has and
// their values; and the engine's entity records, which both games lay out
// alike, with the builder that adds an entity to a stand-in's world. Each
// stand-in lays the components themselves out in its own game's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostecs {

// An entity's components: (type index, data index) pairs, and the entry in
// the engine's entity vector that spans them.
struct TypeDataPair {
  int32_t typeindexid;
  int32_t dataindex;
};

struct EntityEntry {
  TypeDataPair* start;
  TypeDataPair* end;
  int64_t dataIndex;
};

// The type indices are not the declaration order, so that a module that
// guessed them would read the wrong vector.
enum TypeIndex { kTrain = 0, kTransportVehicle = 1, kLine = 2, kName = 3, kTypes = 4 };
constexpr size_t kMaxEntities = 4096;

struct EntitySpec {
  bool hasName = false;
  std::string name;
  bool hasLine = false;
  std::vector<int32_t> stationGroups;  // the line's stops, in order
  bool hasVehicle = false;
  int vehicleLine = -1;
  int vehicleStop = 0;
  int vehicleState = 1;
  bool train = false;
};

inline int intField(lua_State* L, int table, const char* key, int fallback) {
  lua_getfield(L, table, key);
  int v = lua_isnil(L, -1) ? fallback : int(luaL_checkinteger(L, -1));
  lua_pop(L, 1);
  return v;
}

// {name = TEXT, line = {STATION GROUP ID, ...}, vehicle = {line =, stop =,
// state =}, train = BOOL}, each part optional.
inline EntitySpec readEntitySpec(lua_State* L, int table) {
  luaL_checktype(L, table, LUA_TTABLE);
  EntitySpec spec;
  lua_getfield(L, table, "name");
  if (!lua_isnil(L, -1)) {
    size_t len = 0;
    const char* s = luaL_checklstring(L, -1, &len);
    spec.hasName = true;
    spec.name.assign(s, len);
  }
  lua_pop(L, 1);

  lua_getfield(L, table, "line");
  if (!lua_isnil(L, -1)) {
    luaL_checktype(L, -1, LUA_TTABLE);
    spec.hasLine = true;
    const int n = int(lua_rawlen(L, -1));
    for (int i = 1; i <= n; i++) {
      lua_rawgeti(L, -1, i);
      spec.stationGroups.push_back(int32_t(luaL_checkinteger(L, -1)));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);

  lua_getfield(L, table, "vehicle");
  if (!lua_isnil(L, -1)) {
    luaL_checktype(L, -1, LUA_TTABLE);
    const int t = lua_gettop(L);
    spec.hasVehicle = true;
    spec.vehicleLine = intField(L, t, "line", -1);
    spec.vehicleStop = intField(L, t, "stop", 0);
    spec.vehicleState = intField(L, t, "state", 1);
  }
  lua_pop(L, 1);

  lua_getfield(L, table, "train");
  spec.train = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return spec;
}

// Adds the described entity to a stand-in's world and returns its
// id, or -1 once the world is full. The world holds each kind of component
// in a vector reserved for kMaxEntities, so that nothing moves while label
// threads read it without the lock, and tells its engine where they lie in
// sync(); the stand-in makes the name and the line in its game's layout.
template <typename World, typename MakeName, typename MakeLine>
int addEntity(World& w, const EntitySpec& wanted, MakeName makeName, MakeLine makeLine) {
  std::lock_guard<std::mutex> guard(w.mutex);
  if (w.entities.size() >= kMaxEntities) return -1;
  const int id = int(w.entities.size());
  std::vector<TypeDataPair> pairs;
  if (wanted.hasName) {
    pairs.push_back({kName, int32_t(w.names.size())});
    w.names.push_back(makeName(wanted.name));
  }
  if (wanted.hasLine) {
    pairs.push_back({kLine, int32_t(w.lines.size())});
    w.lines.push_back(makeLine(wanted.stationGroups));
  }
  if (wanted.hasVehicle) {
    typename decltype(w.vehicles)::value_type tv{};
    tv.lineId = wanted.vehicleLine;
    tv.stopIndex = wanted.vehicleStop;
    tv.state = wanted.vehicleState;
    tv.depotid = -1;
    pairs.push_back({kTransportVehicle, int32_t(w.vehicles.size())});
    w.vehicles.push_back(tv);
  }
  if (wanted.train) {
    pairs.push_back({kTrain, int32_t(w.trains.size())});
    w.trains.push_back({});
  }
  w.pairs.push_back(std::move(pairs));
  std::vector<TypeDataPair>& mine = w.pairs.back();
  w.entities.push_back({mine.data(), mine.data() + mine.size(), id});
  w.sync();
  return id;
}

}  // namespace hostecs
