#include "ModuleParts.h"
extern "C" {
#include "lua.h"
}
int FS_LUA_init(lua_State*) { return 0; }
void FS_LUA_createfstable(lua_State* L) { lua_newtable(L); }
