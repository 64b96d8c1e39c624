// Binding of the embedded interpreter to the host's: the host's sentinels
// and throw routine, the interpreter's writers and the traceback handlers.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;
struct BlockMem;
typedef int (*lua_CFunction)(lua_State* L);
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
//  5. Never wait in a circle. A state's lock (LUARef) is held while code
//     runs in it, and that code may ask for any other state (runString of
//     LuaStates, runInGUIThread, the console, the menu), so two threads
//     that each hold one state and wait for the other's would wait for
//     good. Hence:
//     - A thread waits for a state that another thread holds unless the
//       wait would close a circle of waits on locks: the holder waits for
//       a state whose holder waits ... for one that this thread holds
//       (LUAWait::unlessCircle, LUAObject.h). Waiting threads get the state
//       in turn, each when the code before it has let it go. A holder may
//       wait for what no lock shows (the game joins a thread whose code
//       asks for the state, or waits for a lock or a signal of its own), so
//       no wait lasts longer than kLUAWaitBoundSeconds. Only on a circle or
//       at the bound does the path fail: with a Lua error that names the
//       busy state (runString of LuaStates, runInGUIThread) or by leaving
//       the work to whoever lets the state go (the mod-list reports). The
//       render passes still hold one state at a time (the main state, then
//       the game state): a thread running in the game state that asks for
//       the main state then waits for the frame's pass instead of closing a
//       circle with it.
//     - A hook on the game's threads waits for no state at all, nor does
//       script code run on its thread (LUAHookScope: a start script, a
//       finalizer, the mod-list callback; it gets the busy error): the game
//       may be waiting for that thread while script code holds the state (a
//       render function that loads or destroys a game), and no lock shows
//       that wait. No script code runs under the game-object lock: a game
//       state's start script runs once the construction hook has let it
//       go, and the mod-list reports are queued meanwhile and sent as soon
//       as the main state is free, by whichever thread lets it go; the
//       game state is destroyed at once or, when another thread holds it,
//       by that thread as it lets it go, and a game destroyed inside the
//       next one's constructor (under the construction hook's lock) has
//       its state unlisted there and closed once that hook has let the
//       lock go. The mod-list callback never runs inside itself: what is
//       reported while it runs is sent once it has returned.
//     - Nothing is pushed into a state while another state's lock is held
//       for the push: results of code run elsewhere are copied out, the
//       target's lock released, and then pushed into the caller (a push
//       may run the caller's finalizers, which may ask for any state). A
//       state is closed, and its finalizers run, with its lock released.
//
// What script code asks of things the caller is still using waits for the
// caller: an overlay teardown or a new UI scale asked for during a frame is
// done after it (GUI_RequestTeardown), and a state destroyed by its own
// running code is closed when that code has returned (LUARef::destroyObject).
// The tests' collector-stress run (a whole collection at every collector
// check, finalizers armed in every state) holds the module to all of this.

// ---- one protected run --------------------------------------------------------------
// The one way the module runs script code, shaped after lua.c's docall:
// room on the stack first (nothing runs without it), the host throw routine
// off while the interpreter runs (or as the module's caller has it), the
// protected call inside the module's catch, the error's text read without
// allocating (VXRLUA_ErrorText), and the stack's top put back when the run
// leaves scope. Between the room check and the call only values that
// allocate nothing are pushed (C functions, light userdata, numbers, copies
// of slots); whatever allocates is built inside the called C function.
//
//   VXRLUA_ProtectedRun run(L, 3);
//   if (!run.hasRoom()) return;
//   run.pushHandler(traceback);  // optional
//   lua_pushcfunction(L, fn);
//   lua_pushlightuserdata(L, ud);
//   if (!run.call(1, 0)) report(run.error());
class VXRLUA_ProtectedRun {
 public:
  // How the host throw routine stands while the interpreter runs.
  enum class Throw {
    off,       // the module's run: the routine switched off
    asCaller,  // as the caller of the enclosing VXRLUA_CallUnwindSafe has it
  };

  // Makes room for slots more values and notes L's top.
  VXRLUA_ProtectedRun(lua_State* L, int slots);
  // Puts L's top back where it was, unless keepStack() was called.
  ~VXRLUA_ProtectedRun();
  VXRLUA_ProtectedRun(const VXRLUA_ProtectedRun&) = delete;
  VXRLUA_ProtectedRun& operator=(const VXRLUA_ProtectedRun&) = delete;

  bool hasRoom() const { return room; }
  // L's top when the run began.
  int base() const { return top; }
  // Puts a message handler right above base(); the calls that follow use it.
  void pushHandler(lua_CFunction handler);
  // Loads code as a function at the top of L; false (the error's text kept,
  // its value left on the stack) when it does not compile.
  bool load(const char* code, size_t len, const char* chunkname);
  // Calls the function below the nargs values at the top of L and leaves
  // nresults of its results (LUA_MULTRET: all); false when it raised or an
  // exception reached the module's catch, with the error's text kept.
  bool call(int nargs, int nresults, Throw mode = Throw::off);
  // The last failure reached the module's catch instead of returning.
  bool caught() const { return catchHit; }
  const std::string& error() const { return errorText; }
  // What is on the stack from here on is the caller's to clear.
  void keepStack() { restore = false; }

 private:
  void noteError();
  template <class Step>
  bool guarded(Step step);

  lua_State* L;
  int top;
  int handlerIndex = 0;
  bool room;
  bool restore = true;
  bool catchHit = false;
  std::string errorText;
};

// The common case: fn(ud) under a protected run of L, with the throw routine
// off; false with the error's text in *error ("stack overflow" without room).
bool VXRLUA_RunProtected(lua_State* L, lua_CFunction fn, void* ud, std::string* error);

// The text of the error value at idx, read without creating anything in L:
// Lua's own conversion of a number allocates, and with it may run a
// finaliser that raises, which outside a protected call is Lua's panic.
// Values without a text form are described by their type, as the
// standalone interpreter does: "(error object is a table value)". A run
// that fails (VXRLUA_ProtectedRun) gives the __tostring of an error value
// that has one, called under a protected call of its own.
std::string VXRLUA_ErrorText(lua_State* L, int idx);

// A message handler: the error value's message as above (its __tostring
// run protected, inside the failed call's protection) and a traceback.
int VXRLUA_ErrorMessageTraceback(lua_State* L);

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
