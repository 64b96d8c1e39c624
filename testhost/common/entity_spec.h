// A scenario's description of one entity of a stand-in's engine, read from
// the table given to host.ecs_entity: which components the entity has and
// their values. Each stand-in lays the components out in its own game's
// layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostecs {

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

}  // namespace hostecs
