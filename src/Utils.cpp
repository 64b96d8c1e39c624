#include "ModuleParts.h"
void Utils_Register(lua_State*) {}
