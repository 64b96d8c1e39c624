// The script table paths: where the user's data and the game are.
//
// The one platform primitive, the folder of the running executable, is
// declared below and given one body per system at the end of the file.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ModuleParts.h"
#include "Paths.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

// ---- platform primitives (bodies at the end of the file) --------------------------

// The Linux build echoes the game folder to standard output whenever it is
// asked for; the Windows build keeps it to itself.
#if defined(_WIN32)
constexpr bool kEchoGamePath = false;
#else
constexpr bool kEchoGamePath = true;
#endif

// The folder of the running executable, without a trailing separator.
bool executableFolder(std::string* folder);

int pushPathResult(lua_State* L, bool found, const std::string& path) {
  luaL_checkstack(L, 1, "paths");
  if (found)
    lua_pushlstring(L, path.data(), path.size());
  else
    lua_pushnil(L);
  return 1;
}

}  // namespace

extern "C" bool getUserPath(std::string& path) {
  UserProfile* profile = GetUserProfile();
  if (!profile) return false;
  path = UserProfile_GetUserDataFolder(profile);
  return !path.empty();
}

extern "C" bool getGamePath(std::string& path) {
  if (!executableFolder(&path)) return false;
  if (kEchoGamePath) std::cout << path << "\n" << std::flush;
  return true;
}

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

// ---- platform primitives: Linux ---------------------------------------------------

#if !defined(_WIN32)

#include <unistd.h>

namespace {
bool executableFolder(std::string* folder) {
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
  *folder = exe.substr(0, sep);
  return true;
}
}  // namespace

// ---- platform primitives: Windows -------------------------------------------------

#else  // _WIN32

namespace {
bool executableFolder(std::string* folder) {
  char* path = platform_getexecpath();
  if (!path) return false;
  *folder = path;
  free(path);
  return true;
}
}  // namespace

#endif  // _WIN32
