// The script table utils: desktop services and userdata addresses.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "ModuleParts.h"
#include "VXR2/UserProfile.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

// The text of argument 1 for the desktop opener. A text that would be cut at
// a zero byte, or that the opener would take for one of its options, is an
// argument error.
const char* checkOpenerText(lua_State* L) {
  if (!lua_isstring(L, 1)) luaL_argerror(L, 1, "please pass a string");
  size_t len = 0;
  const char* text = lua_tolstring(L, 1, &len);
  if (!text) luaL_argerror(L, 1, "please pass a string");
  if (strlen(text) != len) luaL_argerror(L, 1, "must not contain a zero byte");
  if (text[0] == '-') luaL_argerror(L, 1, "must not begin with '-'");
  return text;
}

int pushFailure(lua_State* L, const std::string& message) {
  luaL_checkstack(L, 2, "utils");
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

}  // namespace

int LUA_utils_openurl(lua_State* L) {
  const char* link = checkOpenerText(L);
  if (strncmp(link, "steam:", 6) == 0) {
    if (UserProfile* profile = GetUserProfile()) {
      std::string copy = link;
      if (UserProfile_GoToUrl(profile, &copy) == 0) return 0;
    }
  }
  platform_openlink(link);
  return 0;
}

// Opens an existing folder; nil and a message when it is none. Whether the
// desktop opener then starts is not reported, as for links.
int LUA_utils_openfolder(lua_State* L) {
  const char* folder = checkOpenerText(L);
  struct stat st;
  if (stat(folder, &st) != 0) return pushFailure(L, std::string(folder) + ": " + strerror(errno));
  if (!S_ISDIR(st.st_mode)) return pushFailure(L, std::string(folder) + ": not a folder");
  platform_openfolder(folder);
  return 0;
}

int LUA_utils_getuserdataptr(lua_State* L) {
  const void* p = lua_touserdata(L, 1);
  luaL_checkstack(L, 1, "utils");
  lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<intptr_t>(p)));
  return 1;
}

// Starting programs is a service of the Windows build only.
int LUA_utils_runprocess(lua_State*) { return 0; }

static const luaL_Reg Utils_libfns[] = {
    {"openurl", LUA_utils_openurl},
    {"openfolder", LUA_utils_openfolder},
    {"getuserdataptr", LUA_utils_getuserdataptr},
    {nullptr, nullptr},
};

int Utils_Register(lua_State* L) {
  luaL_setfuncs(L, Utils_libfns, 0);
  return 0;
}
