// The file benchmarks' Lua state: the fs table under the global name fs, as
// a script has it.
#pragma once

#include "ModuleParts.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

inline lua_State* newFsState() {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  FS_LUA_init(L);
  lua_settop(L, 0);
  FS_LUA_createfstable(L);
  lua_setglobal(L, "fs");
  return L;
}
