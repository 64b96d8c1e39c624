#include "ModuleParts.h"
int VXRLUA_RenameLuaState(lua_State*) { return 0; }
int VXRLUA_Register_LuaStatesInterface(lua_State*) { return 0; }
