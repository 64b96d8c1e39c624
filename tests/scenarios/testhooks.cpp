// zelvix_testhooks: a Lua C module that scenarios load next to the module.
// It runs the module's own machinery (fragment records, jump stubs, the
// protected-call pattern) against the stand-in host through the functions
// the module exports, with the module's interpreter.
//
//   local hooks = require "zelvix_testhooks"
//   result, stub, region = hooks.replacecall()
//   status, message = hooks.pcall_switched_off(code)
//   hooks.game_create(), hooks.game_destroy(), hooks.main_state()
//                                  -- the module's own states, as the host's
//                                  -- game hooks and the overlay make them
//   ... = hooks.run_in(name, code) -- code run in the state of that name,
//                                  -- its results carried back
//   true, ... = hooks.module_run(code, ...)
//                                  -- or false, message: code compiled and
//                                  -- run by the module's interpreter
//   key, value = hooks.next(t [, key])  -- the module's lua_next
//   result = hooks.gc(option [, data])  -- the module's lua_gc
//   text = hooks.translate(key)
//   address = hooks.find_vtable(typename)
//   result, address = hooks.searcher_run(region, pattern[, show_error])
//   result, address = hooks.searcher_find_bytes(region, pattern)
//   address = hooks.near_region()
//   b = hooks.outside_any_call()  -- from a finalizer: the collector was
//                                  -- entered with no call and no parse
//                                  -- under way in the thread
//   parsed, panic = hooks.collect_at_base(arming, probe)
//                                  -- the collector-stress arming in a
//                                  -- fresh state of the module's interpreter
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BlockSearch.h"
#include "Translation.h"
#include "FragmentSearcher.h"
#include "NearMemory.h"
#include "VXRLua.h"
#include "ZelvixLua.h"
#include "platform.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "lzelvix.h"
#include "lstate.h"

namespace {

constexpr int kHookValue = 4321;

int replacecallHook() { return kHookValue; }

uint8_t* g_callSite = nullptr;

// The stand-in's redirectable call: a jump over this marker, then
// sub rsp, 8 and the call.
const char kMarker[] = "\x5a\x4c\x56\x58\x2d\x52\x43\x41\x4c\x4c\x2d\x53\x49\x54\x45\x21";

// clang-format off
FRAGMENT_RECORD(fragCode_testhooks_replacecall,
  {FRAGMENT_OP_SEARCH, 16, kMarker},
  {FRAGMENT_OP_SKIP, 4, nullptr},
  {FRAGMENT_OP_STOREPTR, 0, &g_callSite},
  {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&replacecallHook)},
  {FRAGMENT_OP_RETURN, 0, nullptr});
// clang-format on

void pushAddress(lua_State* L, const void* p) { lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(p))); }

// replacecall() -> run result, stub address (the call's new target), start of
// the near code region.
int testhooks_replacecall(lua_State* L) {
  g_callSite = nullptr;
  int result = FragmentRunCodeX(&fragCode_testhooks_replacecall);
  lua_pushinteger(L, result);
  if (g_callSite && g_callSite[0] == 0xE8) {
    int32_t rel;
    __builtin_memcpy(&rel, g_callSite + 1, 4);
    pushAddress(L, g_callSite + 5 + rel);
  } else {
    lua_pushnil(L);
  }
  pushAddress(L, ReachableCodeMemRegionStart);
  return 3;
}

// pcall_switched_off(code) -> status, message: runs the code in the calling
// state the way the module runs code it was given: traceback handler below
// the chunk, host throw routine switched off around the call.
int testhooks_pcall_switched_off(lua_State* L) {
  const char* code = luaL_checkstring(L, 1);
  int top = lua_gettop(L);
  lua_pushcfunction(L, VXRLUA_RunString_traceback);
  void* saved = xlua_throw_get();
  xlua_throw_setup(nullptr);
  int status = luaL_loadstring(L, code);
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, top + 1);
  xlua_throw_setup(saved);
  std::string message;
  bool haveMessage = status != LUA_OK && lua_tostring(L, -1) != nullptr;
  if (haveMessage) message = lua_tostring(L, -1);
  lua_settop(L, top);
  lua_pushinteger(L, status);
  if (haveMessage)
    lua_pushlstring(L, message.data(), message.size());
  else
    lua_pushnil(L);
  return 2;
}

// throw_switch() -> the current throw routine as an address (0 when off).
int testhooks_throw_switch(lua_State* L) {
  pushAddress(L, xlua_throw_get());
  return 1;
}

// run_in_module_state(code) -> true, or false and the message: runs code in
// a fresh state of the module's own interpreter (as the module's own states
// are made), whose print goes through the module's writers.
int testhooks_run_in_module_state(lua_State* L) {
  size_t len = 0;
  const char* code = luaL_checklstring(L, 1, &len);
  lua_State* S = luaL_newstate();
  if (!S) return luaL_error(L, "no memory for a state");
  luaL_openlibs(S);
  int status = luaL_loadbuffer(S, code, len, "=module state");
  if (status == LUA_OK) status = lua_pcall(S, 0, 0, 0);
  std::string message = status != LUA_OK && lua_tostring(S, -1) ? lua_tostring(S, -1) : "";
  lua_close(S);
  lua_pushboolean(L, status == LUA_OK);
  if (status == LUA_OK) return 1;
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

// Called by a finalizer: true when the thread ran nothing when the
// collector was entered, i.e. C code allocated at the thread's base, outside
// any call. Below the finalizer's frame lies then the base itself, and the
// thread is non-yieldable only as a main thread is and for the call of the
// finalizer; a protected parse at the base (lua_load) adds one more.
int testhooks_outside_any_call(lua_State* L) {
  CallInfo* finalizer = L->ci->previous;
  bool atBase = finalizer && finalizer->previous == &L->base_ci;
  unsigned short own = (L == G(L)->mainthread ? 1 : 0) + 1;
  lua_pushboolean(L, atBase && L->nny == own);
  return 1;
}

// collect_at_base(arming, probe) -> parsed, panic: a fresh state of the
// module's interpreter armed as the module's states are in the
// collector-stress run (the arming script, with the test hooks at probe),
// then, from C at its base, a chunk parsed (true when it loaded) and a full
// collection run outside any call: the text the interpreter's panic handler
// got, or nil when nothing raised.
std::jmp_buf* panicJump;
std::string panicText;

int panicBack(lua_State* S) {
  panicText = lua_tostring(S, -1) ? lua_tostring(S, -1) : "(no message)";
  std::longjmp(*panicJump, 1);
}

int testhooks_collect_at_base(lua_State* L) {
  const char* arming = luaL_checkstring(L, 1);
  const char* probe = luaL_checkstring(L, 2);
  lua_State* S = luaL_newstate();
  if (!S) return luaL_error(L, "no memory for a state");
  ThrowSwitchOff off;
  luaL_openlibs(S);
  int status = luaL_loadfile(S, arming);
  if (status == LUA_OK) {
    lua_pushliteral(S, "module");
    lua_pushnil(S);
    lua_pushnil(S);
    lua_pushstring(S, probe);
    status = lua_pcall(S, 4, 0, 0);
  }
  if (status != LUA_OK) {
    std::string message = lua_tostring(S, -1) ? lua_tostring(S, -1) : "(no message)";
    lua_close(S);
    return luaL_error(L, "arming failed: %s", message.c_str());
  }
  bool parsed = luaL_loadstring(S, "local t = {} for i = 1, 8 do t[i] = 'entry ' .. i end return t") == LUA_OK;
  lua_settop(S, 0);
  std::jmp_buf jump;
  panicJump = &jump;
  lua_atpanic(S, panicBack);
  bool panicked = false;
  if (setjmp(jump) == 0)
    lua_gc(S, LUA_GCCOLLECT, 0);
  else
    panicked = true;
  lua_atpanic(S, nullptr);
  lua_close(S);
  lua_pushboolean(L, parsed);
  if (panicked)
    lua_pushlstring(L, panicText.data(), panicText.size());
  else
    lua_pushnil(L);
  return 2;
}

int testhooks_game_create(lua_State*) {
  VXRLUA_ZelvixLuaStateGame_Create();
  return 0;
}

int testhooks_game_destroy(lua_State*) {
  VXRLUA_ZelvixLuaStateGame_Destroy();
  return 0;
}

int testhooks_main_state(lua_State*) {
  VXRLUA_GetZelvixLuaStateObject();
  return 0;
}

// run_in(name, code) -> the code's results as copies; none when it failed.
int testhooks_run_in(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  std::string code = luaL_checkstring(L, 2);
  int n;
  {
    LUARef ref = LUAObject::getRefByName(name);
    if (!ref.isValid()) return luaL_error(L, "no state named %s", name.c_str());
    n = ref->runStringGetSerializedReturn(L, code);
  }
  return n < 0 ? 0 : n;
}

// setenv(name, value or nil): what the module's own states read with os.getenv.
int testhooks_setenv(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  if (lua_isnoneornil(L, 2))
    unsetenv(name);
  else
    setenv(name, luaL_checkstring(L, 2), 1);
  return 0;
}

// module_run(code, ...) -> true and the results, or false and the message:
// compiles code with the module's interpreter and runs it with the
// arguments in the calling state, so that its instructions (and those of
// the Lua functions it calls) run in the module's virtual machine. The
// protected-call pattern: traceback handler, host throw routine off.
int testhooks_module_run(lua_State* L) {
  size_t len = 0;
  const char* code = luaL_checklstring(L, 1, &len);
  int nargs = lua_gettop(L) - 1;
  luaL_checkstack(L, nargs + 3, "too many arguments");
  lua_pushcfunction(L, VXRLUA_RunString_traceback);
  int handler = lua_gettop(L);
  void* saved = xlua_throw_get();
  xlua_throw_setup(nullptr);
  int status = luaL_loadbuffer(L, code, len, "=module interpreter");
  if (status == LUA_OK) {
    for (int i = 2; i <= nargs + 1; i++) lua_pushvalue(L, i);
    status = lua_pcall(L, nargs, LUA_MULTRET, handler);
  }
  xlua_throw_setup(saved);
  if (status != LUA_OK) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  int results = lua_gettop(L) - handler;
  lua_pushboolean(L, 1);
  lua_replace(L, handler);
  return results + 1;
}

// next(t [, key]) -> the module's interpreter's lua_next: the traversal of a
// table by the module's code.
int testhooks_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

// gc(option [, data]) -> lua_gc's result: the module's interpreter's
// collector working on the calling state.
int testhooks_gc(lua_State* L) {
  static const char* const kOptions[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul", nullptr};
  static const int kWhat[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT, LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
  int option = luaL_checkoption(L, 1, nullptr, kOptions);
  int data = luaL_optint(L, 2, 0);
  lua_pushinteger(L, lua_gc(L, kWhat[option], data));
  return 1;
}

// translate(key) -> what the module's menu would show for the key.
int testhooks_translate(lua_State* L) {
  const char* key = luaL_checkstring(L, 1);
  std::string text = TranslateString(key);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// find_vtable(typename) -> the address of the vtable's first function slot,
// or nil when the module's lookup fails.
int testhooks_find_vtable(lua_State* L) {
  size_t len = 0;
  const char* name = luaL_checklstring(L, 1, &len);
  void* found = nullptr;
  if (FragmentSearcher::instance()->findVTableLinuxByName(std::string(name, len), &found) == 0)
    pushAddress(L, found);
  else
    lua_pushnil(L);
  return 1;
}

uint8_t* g_regionHit = nullptr;
FragmentInstructions g_regionSearch[] = {
    {FRAGMENT_OP_SEARCH, 0, nullptr},
    {FRAGMENT_OP_FROMFIRSTHIT, 0, nullptr},
    {FRAGMENT_OP_STOREPTR, 0, &g_regionHit},
    {FRAGMENT_OP_RETURN, 0, nullptr},
};
FragmentCode fragCode_testhooks_region = {"fragCode_testhooks_region", nullptr, 1, 4, g_regionSearch};

void pushResult(lua_State* L, int result, const void* found) {
  lua_pushinteger(L, result);
  if (result == 0)
    pushAddress(L, found);
  else
    lua_pushnil(L);
}

// searcher_run(region or nil, pattern[, show_error]) -> result, match: runs a
// record that searches the pattern, in the named region or the default one,
// through the searcher's find (findOrShowError when show_error is true).
int testhooks_searcher_run(lua_State* L) {
  const char* region = luaL_optstring(L, 1, nullptr);
  size_t len = 0;
  const char* pattern = luaL_checklstring(L, 2, &len);
  const bool showError = lua_toboolean(L, 3);
  g_regionSearch[0].len = int(len);
  g_regionSearch[0].ptr = pattern;
  fragCode_testhooks_region.regionname = region;
  g_regionHit = nullptr;
  FragmentSearcher* searcher = FragmentSearcher::instance();
  int result = showError ? searcher->findOrShowError(&fragCode_testhooks_region)
                         : searcher->find(&fragCode_testhooks_region);
  pushResult(L, result, g_regionHit);
  return 2;
}

// searcher_find_bytes(region, pattern) -> result, match: the searcher's plain
// byte search in a named region.
int testhooks_searcher_find_bytes(lua_State* L) {
  const char* region = luaL_checkstring(L, 1);
  size_t len = 0;
  const char* pattern = luaL_checklstring(L, 2, &len);
  void* found = nullptr;
  int result = FragmentSearcher::instance()->find(region, reinterpret_cast<const uint8_t*>(pattern), len, &found);
  pushResult(L, result, found);
  return 2;
}

// near_region() -> the start of the near code region, 0 before it exists.
int testhooks_near_region(lua_State* L) {
  pushAddress(L, ReachableCodeMemRegionStart);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"game_create", testhooks_game_create},
    {"game_destroy", testhooks_game_destroy},
    {"main_state", testhooks_main_state},
    {"run_in", testhooks_run_in},
    {"setenv", testhooks_setenv},
    {"module_run", testhooks_module_run},
    {"next", testhooks_next},
    {"gc", testhooks_gc},
    {"searcher_run", testhooks_searcher_run},
    {"searcher_find_bytes", testhooks_searcher_find_bytes},
    {"near_region", testhooks_near_region},
    {"find_vtable", testhooks_find_vtable},
    {"replacecall", testhooks_replacecall},
    {"run_in_module_state", testhooks_run_in_module_state},
    {"outside_any_call", testhooks_outside_any_call},
    {"collect_at_base", testhooks_collect_at_base},
    {"pcall_switched_off", testhooks_pcall_switched_off},
    {"throw_switch", testhooks_throw_switch},
    {"translate", testhooks_translate},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_zelvix_testhooks(lua_State* L) {
  luaL_newlib(L, kFunctions);
  pushAddress(L, reinterpret_cast<const void*>(&replacecallHook));
  lua_setfield(L, -2, "hook_address");
  lua_pushinteger(L, kHookValue);
  lua_setfield(L, -2, "hook_value");
  return 1;
}
