#include "ModuleParts.h"
int VXRLUA_RegisterSharedData(lua_State*) { return 0; }
int LUA_SetEventCallback(lua_State*) { return 0; }
