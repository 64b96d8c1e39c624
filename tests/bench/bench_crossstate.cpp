// Running a short chunk in another state (LuaStates.runString,
// runInGUIThread) against loading and calling it in the caller's own state;
// taking a state's lock and letting it go when no other thread wants it, at
// the outermost level and again inside it.
#include <benchmark/benchmark.h>

#include <iostream>
#include <streambuf>

#include "LUAObject.h"
#include "ModuleParts.h"
#include "ZelvixLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

// Runs and leaves no results; kChunkWithResults leaves two on the stack, which
// BM_CrossState_RunInGUIThread counts with lua_gettop.
const char* const kChunk = "local a = 1 + 2";
const char* const kChunkWithResults = "return 1, 'a'";

// runString reports on standard output: measured without a terminal.
struct Discard : std::streambuf {
  // Reports every character as accepted and every block as fully written, so output succeeds but
  // goes nowhere.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

struct States {
  // discard is declared before original, so it is already constructed when its address is handed
  // to std::cout here.
  States() : original(std::cout.rdbuf(&discard)) {
    caller = luaL_newstate();
    luaL_openlibs(caller);
    VXRLUA_NewLuaState(caller);
    target = luaL_newstate();
    luaL_openlibs(target);
    VXRLUA_NewLuaState(target);
    // The same name BM_CrossState_RunString pushes as the first argument to
    // VXRLUA_RunStringViaLua.
    LUAObject::getRefByState(target)->setName("GUI Thread");
  }
  ~States() {
    VXRLUA_GC(caller);
    VXRLUA_GC(target);
    lua_close(caller);
    lua_close(target);
    // Runs after both states are closed, so anything they print on the way out is discarded too.
    std::cout.rdbuf(original);
  }
  Discard discard;
  std::streambuf* original;
  lua_State* caller;
  lua_State* target;
};

void inState(benchmark::State& bench, const char* chunk) {
  States s;
  for (auto _ : bench) {
    // Resetting the top each pass drops the results or the error message, so the stack does not
    // grow over the run.
    if (luaL_loadstring(s.caller, chunk) != LUA_OK || lua_pcall(s.caller, 0, LUA_MULTRET, 0) != LUA_OK)
      bench.SkipWithError("chunk failed");
    lua_settop(s.caller, 0);
  }
}

void BM_InState_LoadAndCall(benchmark::State& bench) { inState(bench, kChunk); }
void BM_InState_LoadAndCallWithResults(benchmark::State& bench) { inState(bench, kChunkWithResults); }

void BM_CrossState_RunString(benchmark::State& bench) {
  States s;
  for (auto _ : bench) {
    lua_pushcfunction(s.caller, VXRLUA_RunStringViaLua);
    lua_pushliteral(s.caller, "GUI Thread");
    lua_pushstring(s.caller, kChunk);
    // No results are asked for, so the caller's stack is back to its level after each call.
    lua_call(s.caller, 2, 0);
  }
}

void BM_CrossState_RunInGUIThread(benchmark::State& bench) {
  States s;
  for (auto _ : bench) {
    lua_pushcfunction(s.caller, LUAZelvixMain_runUIFunction);
    lua_pushstring(s.caller, kChunkWithResults);
    lua_call(s.caller, 1, LUA_MULTRET);
    // "return 1, 'a'" gives exactly two values; any other count means the results did not come
    // back.
    if (lua_gettop(s.caller) != 2) bench.SkipWithError("results missing");
    lua_settop(s.caller, 0);
  }
}

void BM_StateLock_TakeAndLetGo(benchmark::State& bench) {
  States s;
  for (auto _ : bench) {
    // The handle is made and dropped within each iteration.
    LUARef ref = LUAObject::getRefByState(s.target);
    if (!ref.isValid()) bench.SkipWithError("no handle");
  }
}

void BM_StateLock_TakeAgain(benchmark::State& bench) {
  States s;
  // Held for the whole loop, so every inner getRefByState runs while another handle on the same
  // state is alive.
  LUARef outer = LUAObject::getRefByState(s.target);
  for (auto _ : bench) {
    LUARef ref = LUAObject::getRefByState(s.target);
    if (!ref.isValid()) bench.SkipWithError("no handle");
  }
}

}  // namespace

BENCHMARK(BM_StateLock_TakeAndLetGo);
BENCHMARK(BM_StateLock_TakeAgain);
// Each in-state figure is registered just before its cross-state counterpart, so the pairs sit
// next to each other in the report.
BENCHMARK(BM_InState_LoadAndCall);
BENCHMARK(BM_CrossState_RunString);
BENCHMARK(BM_InState_LoadAndCallWithResults);
BENCHMARK(BM_CrossState_RunInGUIThread);
BENCHMARK_MAIN();
