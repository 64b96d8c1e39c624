// The script table paths: where the user's data and the game are.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ModuleParts.h"
#include "Paths.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

extern "C" bool getUserPath(std::string& path) {
  UserProfile* profile = GetUserProfile();
  if (!profile) return false;
  path = UserProfile_GetUserDataFolder(profile);
  return !path.empty();
}

namespace {
int pushPathResult(lua_State* L, bool found, const std::string& path) {
  luaL_checkstack(L, 1, "paths");
  if (found)
    lua_pushlstring(L, path.data(), path.size());
  else
    lua_pushnil(L);
  return 1;
}
}  // namespace

static int LUA_paths_getUserPath(lua_State* L) {
  std::string path;
  bool found = getUserPath(path);
  return pushPathResult(L, found, path);
}

static int LUA_paths_getGamePath(lua_State* L) {
  std::string path;
  bool found = getGamePath(path);
  return pushPathResult(L, found, path);
}

static const luaL_Reg Paths_libfns[] = {
    // The path text lives while it is pushed.
    {"getUserPath", VXRLUA_UnwindSafe<LUA_paths_getUserPath>},
    {"getGamePath", VXRLUA_UnwindSafe<LUA_paths_getGamePath>},
    {nullptr, nullptr},
};

int Paths_Register(lua_State* L) {
  luaL_setfuncs(L, Paths_libfns, 0);
  return 0;
}

// ---- platform bodies ---------------------------------------------------------------------

#ifndef _WIN32

#include <unistd.h>

// The folder of the running executable, without a trailing separator.
extern "C" bool getGamePath(std::string& path) {
  constexpr size_t kStep = 1024;
  std::vector<char> buffer(kStep);
  ssize_t n;
  for (;;) {
    n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return false;
    // A link that fills the buffer may have been cut: read it again with more room.
    if (static_cast<size_t>(n) < buffer.size()) break;
    buffer.resize(buffer.size() + kStep);
  }
  std::string exe(buffer.data(), static_cast<size_t>(n));
  size_t sep = exe.find_last_of("/\\");
  if (sep == std::string::npos) return false;
  path = exe.substr(0, sep);
  std::cout << path << "\n" << std::flush;
  return true;
}

#else  // _WIN32

#include "platform.h"

// The folder of the game's executable, without a trailing separator.
extern "C" bool getGamePath(std::string& path) {
  char* folder = platform_getexecpath();
  if (!folder) return false;
  path = folder;
  free(folder);
  return true;
}

#endif  // _WIN32
