// Binds the embedded interpreter to the host's: the host's nil object, empty
// node and throw routine are found in the host code and handed over.
#include "VXRLua.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <iostream>

#include "Records.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lzelvix.h"
}
#include "ldo.h"     // its internal protected run, for VXRLUA_CallUnwindSafe
#include "lstate.h"  // the interpreter's own structures, for the checks below

// The module's interpreter works on tables and states that the game's Lua
// 5.2.2 made, so its structures must be laid out as 5.2.2 lays them out on
// x86-64 (Table keeps its 5.2.2 field order in the interpreter's patch).
#if defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(TValue) == 16 && sizeof(Node) == 40 && sizeof(TString) == 24,
              "value, node and string sizes differ from the host's");
static_assert(sizeof(Table) == 64, "Table size differs from the host's");
static_assert(offsetof(Table, flags) == 10 && offsetof(Table, lsizenode) == 11,
              "Table flags or lsizenode moved");
static_assert(offsetof(Table, metatable) == 16 && offsetof(Table, array) == 24 &&
                  offsetof(Table, node) == 32 && offsetof(Table, lastfree) == 40 &&
                  offsetof(Table, gclist) == 48 && offsetof(Table, sizearray) == 56,
              "Table fields are not in the host's order");
static_assert(sizeof(global_State) == 496 && offsetof(global_State, seed) == 80 &&
                  offsetof(global_State, gcstate) == 85,
              "global_State differs from the host's");
static_assert(sizeof(lua_State) == 208 && sizeof(CallInfo) == 80, "lua_State or CallInfo differs from the host's");
#endif

void* vxr_lua_nilobjectlocation = nullptr;
void* vxr_lua_dummynodelocation = nullptr;
void* vxr_lua_throwlocation = nullptr;

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_lua_nilobjectlocation,
  REC_SEARCH("\x48\x39\x77\x10\x48\x89\xf0\x48\x0f\x46\xc2\xc3"),
  REC_FROM_FIRST(-12),
  REC_STORE(vxr_lua_nilobjectlocation),
  REC_END);

FRAGMENT_RECORD(fragCode_lua_dummynodelocation,
  REC_SEARCH("\x74\x0d\x0f\xb6\x4e\x0b\xb8\x01\x00\x00\x00\xd3\xe0\x89\xc1"),
  REC_FROM_FIRST(-4),
  REC_STORE_AS(FRAGMENT_OP_STOREINT32, vxr_lua_dummynodelocation),
  REC_END);

FRAGMENT_RECORD(fragCode_lua_throwlocation,
  REC_SEARCH("\xbe\x01\x00\x00\x00\x48\x89\xef\x41\x80\x4f\x22\x80\x48\x8b\x45\x10\x48\x83\xe8\x10\x49\x89\x07"),
  REC_STORE(vxr_lua_throwlocation),
  REC_END);

#else
// The Windows host: the nil object through the instruction just before the
// match, the empty node through the 32-bit displacement before it, the throw
// routine through the call that follows.
FRAGMENT_RECORD(fragCode_lua_nilobjectlocation,
  REC_SEARCH("\x48\xc1\xe0\x04\x49\x03\x01\x48\x3b\x41\x10\x72\x07\x48"),
  REC_SKIP(-1),
  REC_STORE(vxr_lua_nilobjectlocation),
  REC_END);

FRAGMENT_RECORD(fragCode_lua_dummynodelocation,
  REC_SEARCH("\x48\x39\x4a\x20\x75\x0b\x45\x33\xc9\x48\x8b\xc8"),
  REC_FROM_FIRST(-4),
  REC_STORE_AS(FRAGMENT_OP_STORERELPTR, vxr_lua_dummynodelocation),
  REC_END);

FRAGMENT_RECORD(fragCode_lua_throwlocation,
  REC_SEARCH("\x48\x83\x43\x38\xfc\xba\x01\x00\x00\x00\x80\x4b\x22\x80\x48\x8b\xcd\x48\x8b\x45\x10\x48\x83\xe8\x10\x48\x89\x03"),
  REC_STORE(vxr_lua_throwlocation),
  REC_END);
#endif

FRAGMENT_RECORD(fragCode_lua_throwlocation_Linux_Variant2,
  REC_SEARCH("\xbe\x01\x00\x00\x00\x4c\x89\xf7\x41\x80\x4f\x22\x80\x49\x8b\x46\x10\x48\x83\xe8\x10\x49\x89\x07"),
  REC_STORE(vxr_lua_throwlocation),
  REC_END);
// clang-format on

namespace {
// Where each host build raises a Lua error, tried in turn.
#ifndef _WIN32
const std::initializer_list<FragmentCode*> throwSites = {&fragCode_lua_throwlocation,
                                                         &fragCode_lua_throwlocation_Linux_Variant2};
const char* const throwMissing = "FAILED TO lua_throwlocation_Linux_Variant2";
#else
const std::initializer_list<FragmentCode*> throwSites = {&fragCode_lua_throwlocation};
const char* const throwMissing = "FAILED TO lua_throwlocation";
#endif
}  // namespace

int findVXRFragmentsLUA(BlockMem* mem) {
  if (FragmentRunCode(mem, &fragCode_lua_nilobjectlocation)) {
    msglog(4, "FAILED TO lua_nilobjectlocation");
    return 1;
  }
  if (FragmentRunCode(mem, &fragCode_lua_dummynodelocation)) {
    msglog(4, "FAILED TO lua_dummynodelocation");
    return 1;
  }
  if (fragmentRunFirst(mem, throwSites)) {
    msglog(4, "%s", throwMissing);
    return 1;
  }
  return 0;
}

int SetupLua(BlockMem* blockmem) {
  if (findVXRFragmentsLUA(blockmem)) return 1;
  xlua_nilobject_setup(vxr_lua_nilobjectlocation);
  xlua_dummynode_setup(vxr_lua_dummynodelocation);
  xlua_throw_setup(vxr_lua_throwlocation);
  return 0;
}

// ---- the interpreter's writers --------------------------------------------------------

void VXRLUA__luai_writestring(const char* buffer, size_t length) {
  std::cout.write(buffer, static_cast<std::streamsize>(length));
}

// A line that could not be written is lost alone: the next one is tried.
void VXRLUA__luai_writeline(void) {
  std::cout.write("\n", 1);
  std::cout.flush();
  if (!std::cout) std::cout.clear();
}

void VXRLUA__writestringerror(const char* s, const void* p) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  fprintf(stderr, s, p);
#pragma GCC diagnostic pop
  fflush(stderr);
}

// ---- throw switch -----------------------------------------------------------------------

void VXRLUA_SetThrowFunc(void* fnc) { xlua_throw_setup(fnc); }
void* VXRLUA_GetThrowFunc(void) { return xlua_throw_get(); }

ThrowSwitchOff::ThrowSwitchOff() : saved(xlua_throw_get()) { xlua_throw_setup(nullptr); }
ThrowSwitchOff::~ThrowSwitchOff() { xlua_throw_setup(saved); }

namespace {
// The routine the innermost VXRLUA_CallUnwindSafe of this thread found on,
// while its body runs.
struct CallerThrow {
  bool inside = false;
  void* routine = nullptr;
};
thread_local CallerThrow t_callerThrow;
}  // namespace

ThrowAsCaller::ThrowAsCaller() : saved(xlua_throw_get()) {
  if (t_callerThrow.inside) xlua_throw_setup(t_callerThrow.routine);
}
ThrowAsCaller::~ThrowAsCaller() { xlua_throw_setup(saved); }

// ---- traceback handlers ------------------------------------------------------------------

// ---- an error value's message -----------------------------------------------------------
// What the standalone interpreter shows for an error value: a string or a
// number as its text, a value whose __tostring gives a string that string,
// anything else "(error object is a T value)". __tostring is script code,
// so it runs only inside a protected call of its own, and a __tostring that
// raises (or gives no string) leaves the description by type.

namespace {
// Argument 1: an error value without a text form of its own. Its message.
int describeErrorValue(lua_State* L) {
  if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
  lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  return 1;
}

// Whether the value at idx is one whose message is script code's to give:
// not a string or a number, and with a metatable. Allocates nothing.
bool hasMetaMessage(lua_State* L, int idx) {
  int type = lua_type(L, idx);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) return false;
  if (!lua_getmetatable(L, idx)) return false;
  lua_pop(L, 1);
  return true;
}
}  // namespace

int VXRLUA_ErrorMessageTraceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    // A message handler runs inside the failed call's protection.
    lua_pushcfunction(L, describeErrorValue);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      lua_pop(L, 1);
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    msg = lua_tostring(L, -1);
  }
  luaL_traceback(L, L, msg, 1);
  return 1;
}

static int pushTraceback(lua_State* L) { return VXRLUA_ErrorMessageTraceback(L); }

int LUAObject_RunString_traceback(lua_State* L) { return pushTraceback(L); }
int VXRLUA_RunString_traceback(lua_State* L) { return pushTraceback(L); }
int Callback_Fire_LuaTraceback(lua_State* L) { return pushTraceback(L); }

// ---- one protected run ---------------------------------------------------------------

std::string VXRLUA_ErrorText(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, idx, &len);
      return std::string(s, len);
    }
    case LUA_TNUMBER: {
      // Formatted as Lua writes a number, without asking Lua to.
      char buf[LUAI_MAXNUMBER2STR];
      snprintf(buf, sizeof buf, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, idx)));
      return buf;
    }
    default:
      return std::string("(error object is a ") + luaL_typename(L, idx) + " value)";
  }
}

VXRLUA_ProtectedRun::VXRLUA_ProtectedRun(lua_State* state, int slots)
    : L(state), top(lua_gettop(state)), room(lua_checkstack(state, slots) != 0) {
  if (!room) errorText = "stack overflow";
}

VXRLUA_ProtectedRun::~VXRLUA_ProtectedRun() {
  if (restore) lua_settop(L, top);
}

void VXRLUA_ProtectedRun::pushHandler(lua_CFunction handler) {
  lua_pushcfunction(L, handler);
  handlerIndex = lua_gettop(L);
}

void VXRLUA_ProtectedRun::noteError() {
  if (lua_gettop(L) == 0) {
    errorText.clear();
    return;
  }
  errorText = VXRLUA_ErrorText(L, -1);
  // An exception that passed the interpreter by leaves no script code to run.
  if (catchHit || !hasMetaMessage(L, -1) || !lua_checkstack(L, 2)) return;
  // Its __tostring, under a protected call of its own, in the place where
  // the failed code ran; the error value stays on top as it was.
  const int errorTop = lua_gettop(L);
  lua_pushcfunction(L, describeErrorValue);
  lua_pushvalue(L, errorTop);
  int status;
  {
    ThrowSwitchOff off;
    try {
      status = lua_pcall(L, 1, 1, 0);
    } catch (...) {
      status = LUA_ERRRUN;
    }
  }
  if (status == LUA_OK && lua_type(L, -1) == LUA_TSTRING) errorText = VXRLUA_ErrorText(L, -1);
  lua_settop(L, errorTop);
}

// One step of the run: the throw routine off, the module's catch around it,
// the error's text kept when it fails.
template <class Step>
bool VXRLUA_ProtectedRun::guarded(Step step) {
  if (!room) return false;
  int status;
  {
    ThrowSwitchOff off;
    try {
      status = step();
    } catch (...) {
      catchHit = true;
      status = LUA_ERRRUN;
    }
  }
  if (status == LUA_OK) return true;
  noteError();
  return false;
}

bool VXRLUA_ProtectedRun::load(const char* code, size_t len, const char* chunkname) {
  return guarded([&] { return luaL_loadbuffer(L, code, len, chunkname); });
}

bool VXRLUA_ProtectedRun::call(int nargs, int nresults, Throw mode) {
  return guarded([&] {
    std::optional<ThrowAsCaller> asCaller;
    if (mode == Throw::asCaller) asCaller.emplace();
    return lua_pcall(L, nargs, nresults, handlerIndex);
  });
}

bool VXRLUA_RunProtected(lua_State* L, lua_CFunction fn, void* ud, std::string* error) {
  VXRLUA_ProtectedRun run(L, 2);
  if (run.hasRoom()) {
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, ud);
    if (run.call(1, 0)) return true;
  }
  if (error) *error = run.error();
  return false;
}

// ---- errors across objects with destructors -----------------------------------------------

namespace {
struct UnwindSafeCall {
  int (*body)(lua_State*);
  int results;
};

void runUnwindSafeBody(lua_State* L, void* ud) {
  auto* call = static_cast<UnwindSafeCall*>(ud);
  call->results = call->body(L);
}
}  // namespace

// The body runs in the caller's own call record (the interpreter's internal
// protected run, not a call of another function): its errors carry the
// caller's name and the script's position as if the caller had raised them.
// No message handler runs inside; the caller's runs once, when a run-time
// error is raised again. A memory error and a finalizer's error are raised
// again with their own status, as they would have left the body.
// The run is the module's, so the host throw routine is off inside it: a
// host whose C++ runtime is its own cannot unwind its exception through the
// module's catch frame. It is back on before the error goes on to the
// caller's run, which is the host's.
int VXRLUA_CallUnwindSafe(lua_State* L, int (*body)(lua_State*)) {
  UnwindSafeCall call{body, 0};
  const CallerThrow outer = t_callerThrow;
  t_callerThrow = CallerThrow{true, xlua_throw_get()};
  int status;
  {
    ThrowSwitchOff off;
    status = luaD_pcall(L, runUnwindSafeBody, &call, savestack(L, L->top), 0);
  }
  t_callerThrow = outer;
  if (status == LUA_OK) return call.results;
  if (status == LUA_ERRRUN) return lua_error(L);
  luaD_throw(L, status);
}

namespace {
int getFieldBody(lua_State* L) {
  lua_getfield(L, 1, lua_tostring(L, 2));
  return 1;
}
}  // namespace

void VXRLUA_GetFieldUnwindSafe(lua_State* L, int idx, const char* key) {
  idx = lua_absindex(L, idx);
  luaL_checkstack(L, 3, "field");
  if (!lua_getmetatable(L, idx)) {  // no metamethod can run
    lua_getfield(L, idx, key);
    return;
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, getFieldBody);
  lua_pushvalue(L, idx);
  lua_pushstring(L, key);
  int status;
  {
    ThrowSwitchOff off;
    status = lua_pcall(L, 2, 1, 0);
  }
  if (status != LUA_OK) lua_error(L);
}
