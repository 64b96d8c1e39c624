#include "ModuleParts.h"
extern "C" {
#include "lua.h"
}
int luaopen_marshal(lua_State* L) { lua_newtable(L); return 1; }
