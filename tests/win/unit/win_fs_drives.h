// The Windows fs tests' two drives: a folder of one name under the temporary
// folder on C: and on D: (another file system), made empty, and a Lua state
// with the fs table and the two folders as the globals C and D.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "ModuleParts.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

// Fails the test where a folder cannot be made.
inline void openFsDrives(const char* name, std::filesystem::path* c, std::filesystem::path* d, lua_State** L) {
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  *c = std::filesystem::path(temp) / name;
  *d = std::filesystem::path("D:\\") / name;
  std::error_code ec;
  std::filesystem::remove_all(*c, ec);
  std::filesystem::remove_all(*d, ec);
  ASSERT_TRUE(std::filesystem::create_directories(*c));
  ASSERT_TRUE(std::filesystem::create_directories(*d));
  *L = luaL_newstate();
  luaL_openlibs(*L);
  FS_LUA_init(*L);
  lua_pop(*L, 1);
  FS_LUA_createfstable(*L);
  lua_setglobal(*L, "fs");
  lua_pushstring(*L, c->u8string().c_str());
  lua_setglobal(*L, "C");
  lua_pushstring(*L, d->u8string().c_str());
  lua_setglobal(*L, "D");
}

// The state closed, both folders removed.
inline void closeFsDrives(const std::filesystem::path& c, const std::filesystem::path& d, lua_State* L) {
  if (L) lua_close(L);
  std::error_code ec;
  std::filesystem::remove_all(c, ec);
  std::filesystem::remove_all(d, ec);
}
