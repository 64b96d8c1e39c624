#include "ModuleParts.h"
int LUA_SetTranslation(lua_State*) { return 0; }
int LUA_GetLanguage(lua_State*) { return 0; }
void findVXRTranslation() {}
