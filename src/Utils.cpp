#include "ModuleParts.h"
int Utils_Register(lua_State*) { return 0; }
