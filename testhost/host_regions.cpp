// A marker in the stand-in's second loadable segment (its data), for the
// scenarios that search a named region other than the code segment.
#include <cstdint>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

// Written nowhere else: initialised data holds its only copy.
char g_dataMarker[] = "testhost: a marker in the data segment";

namespace {

// host.data_marker() -> its address, its bytes.
int host_data_marker(lua_State* L) {
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(g_dataMarker)));
  lua_pushlstring(L, g_dataMarker, sizeof g_dataMarker - 1);
  return 2;
}

const luaL_Reg kFunctions[] = {
    {"data_marker", host_data_marker},
    {nullptr, nullptr},
};

HostExtension extension(kFunctions);

}  // namespace
