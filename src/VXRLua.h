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

// Runs body as the current C function (same arguments, same stack indices)
// under a protected call of L and returns its results; when body raises, the
// error is raised again in L only after the protected call has ended, so
// with every object of body's frames destroyed.
//
// Module functions that hold objects with destructors (texts, buffers,
// locks, handles) while they may raise use it. On Windows an error raised
// into a protected run of the host's interpreter is the host compiler's
// exception, whose unwinding skips the module's destructors; an error raised
// into a run of the module's own is the module's exception, which runs them.
// Code of the host that body calls (a host function, a script's function
// that calls one) still raises the host's exception: body calls such code
// through a protected call of its own before it lets its objects go.
int VXRLUA_CallUnwindSafe(lua_State* L, int (*body)(lua_State*));

// VXRLUA_CallUnwindSafe as a function of its own, for a module table's
// entry: {"name", VXRLUA_UnwindSafe<body>}.
//
// The module's rule for every function a script can call: any Lua call that
// allocates (a push of a text, a new table or userdata, a number turned into
// a text) may run the collector and with it a script's finalizer, which may
// raise or call the module again. So across such a call a function holds no
// lock, no pointer into memory that script code can free or move (copy it
// out first), and, unless it runs through this wrapper, no object with a
// destructor (a text, vector, buffer, handle or guard): it allocates before
// it makes them, or it lets them go before it pushes its results.
template <int (*Body)(lua_State*)>
int VXRLUA_UnwindSafe(lua_State* L) {
  return VXRLUA_CallUnwindSafe(L, Body);
}

// lua_getfield(L, idx, key) for a body run by VXRLUA_CallUnwindSafe: the
// value's metamethods (script code, which may call the host's functions)
// run under a protected call of the module's, and their error is raised
// again from the calling frame as the module's own.
void VXRLUA_GetFieldUnwindSafe(lua_State* L, int idx, const char* key);
