#include "ModuleParts.h"
void Paths_Register(lua_State*) {}
