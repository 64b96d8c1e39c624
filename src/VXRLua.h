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

// Inside a body run by VXRLUA_CallUnwindSafe (where the switch is off): the
// host throw routine as the body's caller has it, back on for the scope's
// length; elsewhere the routine stays as it is. For script code that the
// module runs the way its caller would have (runString's debugPrint).
class ThrowAsCaller {
 public:
  ThrowAsCaller();
  ~ThrowAsCaller();
  ThrowAsCaller(const ThrowAsCaller&) = delete;
  ThrowAsCaller& operator=(const ThrowAsCaller&) = delete;

 private:
  void* saved;
};

// ---- calling into Lua from the module ----------------------------------------------
// Any Lua call that allocates (a pushed text, a new table or userdata, a
// field set under a new key, a number turned into a text, a concatenation)
// may run the collector, and with it a script's __gc finalizer, right there.
// That finalizer may raise ("error in __gc metamethod"), call any module
// function back on this thread, open Dear ImGui windows, make the host
// destroy its objects, or tear the overlay down. Every place the module
// calls Lua keeps to these rules:
//
//  1. Protect. From a host hook or an overlay frame Lua is entered only
//     inside a protected call with the host throw routine off; the C function
//     run there builds the arguments too (GUIBridge_NotifyModList), and an
//     error's text is read with VXRLUA_ErrorText (ZelvixLua.h), which
//     allocates nothing.
//  2. Copy out, then push. No pointer into memory that script code can free
//     or move (Dear ImGui's pools and buffers, the host's objects, the
//     module's own buffers) is held across an allocating call: what is to be
//     pushed is copied first (the bindings, ModList's reports, fs listings).
//  3. Allocate before locking, release before pushing. No lock is held
//     across an allocating call (the mod-list registry's guard, shared data,
//     the label lock): a finalizer may take it again on this very thread.
//  4. Run unwind-safe. A function that holds objects with destructors across
//     a call that may raise runs through VXRLUA_UnwindSafe (below): on
//     Windows the host's exception skips the module's destructors.
//
// What script code asks of things the caller is still using waits for the
// caller: an overlay teardown or a new UI scale asked for during a frame is
// done after it (GUI_RequestTeardown), and a state destroyed by its own
// running code is closed when that code has returned (LUARef::destroyObject).
// The tests' collector-stress run (a whole collection at every collector
// check, finalizers armed in every state) holds the module to all of this.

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
// The host throw routine is off while body runs, as in the module's other
// protected calls: a game linked with its own C++ runtime cannot unwind its
// exception through the module's frames (ThrowAsCaller puts the caller's
// routine back for a scope).
int VXRLUA_CallUnwindSafe(lua_State* L, int (*body)(lua_State*));

// VXRLUA_CallUnwindSafe as a function of its own, for a module table's
// entry: {"name", VXRLUA_UnwindSafe<body>}.
template <int (*Body)(lua_State*)>
int VXRLUA_UnwindSafe(lua_State* L) {
  return VXRLUA_CallUnwindSafe(L, Body);
}

// lua_getfield(L, idx, key) for a body run by VXRLUA_CallUnwindSafe: the
// value's metamethods (script code, which may call the host's functions)
// run under a protected call of the module's, and their error is raised
// again from the calling frame as the module's own.
void VXRLUA_GetFieldUnwindSafe(lua_State* L, int idx, const char* key);
