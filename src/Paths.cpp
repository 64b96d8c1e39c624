#include "ModuleParts.h"
int Paths_Register(lua_State*) { return 0; }
