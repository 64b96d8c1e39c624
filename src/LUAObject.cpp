#include "ModuleParts.h"
void VXRLUA_NewLuaState(lua_State*) {}
int VXRLUA_GC(lua_State*) { return 0; }
void VXRLUA_SetEnableLuaSocket(int) {}
