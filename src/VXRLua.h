// Binding of the embedded interpreter to the host's: the host's sentinels
// and throw routine, the interpreter's writers and the traceback handlers.
#pragma once

#include <cstddef>

struct lua_State;
struct BlockMem;
struct FragmentCode;

extern "C" {
extern void* vxr_lua_nilobjectlocation;
extern void* vxr_lua_dummynodelocation;
extern void* vxr_lua_throwlocation;

int findVXRFragmentsLUA(BlockMem* mem);
int SetupLua(BlockMem* blockmem);

void VXRLUA__luai_writestring(const char* buffer, size_t length);
void VXRLUA__luai_writeline(void);
void VXRLUA__writestringerror(const char* s, const void* p);

void VXRLUA_SetThrowFunc(void* fnc);
void* VXRLUA_GetThrowFunc(void);

int LUAObject_RunString_traceback(lua_State* L);
int VXRLUA_RunString_traceback(lua_State* L);
int Callback_Fire_LuaTraceback(lua_State* L);
}

extern FragmentCode fragCode_lua_nilobjectlocation;
extern FragmentCode fragCode_lua_dummynodelocation;
extern FragmentCode fragCode_lua_throwlocation;
extern FragmentCode fragCode_lua_throwlocation_Linux_Variant2;

// Scoped switch-off of the host throw routine for a protected call run by
// the module; restores the saved value on every path.
class ThrowSwitchOff {
 public:
  ThrowSwitchOff();
  ~ThrowSwitchOff();
  ThrowSwitchOff(const ThrowSwitchOff&) = delete;
  ThrowSwitchOff& operator=(const ThrowSwitchOff&) = delete;

 private:
  void* saved;
};
