#include "ModuleParts.h"
void VXRLUA_RegisterSharedData(lua_State*) {}
int LUA_SetEventCallback(lua_State*) { return 0; }
