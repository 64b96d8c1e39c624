#include "ModuleParts.h"
extern "C" {
#include "lua.h"
}
void FS_LUA_init(lua_State*) {}
void FS_LUA_createfstable(lua_State* L) { lua_newtable(L); }
