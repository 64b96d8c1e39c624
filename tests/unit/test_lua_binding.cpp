#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "lzelvix.h"
}

namespace {
using State = ModuleLuaState;

std::atomic<int> hostThrowCalls{0};
// Stands for the host's throw routine; returning lets the interpreter's own throw follow.
void recordingHostThrow(lua_State*, int) { ++hostThrowCalls; }

int throwsStdException(lua_State*) { throw std::runtime_error("not a Lua error"); }

// The module's protected-call pattern: handler below the chunk, switch off around the call.
int runProtected(lua_State* L, const char* code) {
  int top = lua_gettop(L);
  lua_pushcfunction(L, VXRLUA_RunString_traceback);
  ThrowSwitchOff off;
  int status = luaL_loadstring(L, code);
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, top + 1);
  return status;
}
}  // namespace

TEST(LuaBinding, PrintGoesThroughTheModulesWriters) {
  State s;
  std::stringbuf out;
  std::streambuf* original = std::cout.rdbuf(&out);
  ASSERT_EQ(luaL_dostring(s.L, "print('a', 1)"), LUA_OK);
  std::cout.rdbuf(original);
  EXPECT_EQ(out.str(), "a\t1\n");
}

TEST(LuaBinding, ThrowSwitchGivesBackWhatWasSet) {
  // First setting in this process: it becomes the process-wide host routine.
  void* host = reinterpret_cast<void*>(&recordingHostThrow);
  xlua_throw_setup(host);
  EXPECT_EQ(xlua_throw_get(), host);
  int dummy = 0;
  for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&dummy), host}) {
    xlua_throw_setup(p);
    EXPECT_EQ(xlua_throw_get(), p);
  }

  // An error raised while the routine is on reaches it first.
  State s;
  hostThrowCalls = 0;
  EXPECT_NE(luaL_dostring(s.L, "error('x')"), LUA_OK);
  EXPECT_GE(hostThrowCalls.load(), 1);

  // A thread that switched it off does not switch it off for the others.
  std::atomic<bool> switchedOff{false}, checked{false};
  std::thread other([&] {
    ThrowSwitchOff off;
    EXPECT_EQ(xlua_throw_get(), nullptr);
    switchedOff = true;
    while (!checked) std::this_thread::yield();
  });
  while (!switchedOff) std::this_thread::yield();
  EXPECT_EQ(xlua_throw_get(), host);
  checked = true;
  other.join();
  EXPECT_EQ(xlua_throw_get(), host);

  // With the switch off, the host routine is not called inside the protected call.
  hostThrowCalls = 0;
  lua_settop(s.L, 0);
  EXPECT_EQ(runProtected(s.L, "error('boom')"), LUA_ERRRUN);
  EXPECT_EQ(hostThrowCalls.load(), 0);
  EXPECT_EQ(xlua_throw_get(), host);
}

TEST(LuaBinding, ErrorComesBackAsStatusWithTraceback) {
  State s;
  int top = lua_gettop(s.L);
  EXPECT_EQ(runProtected(s.L, "local function f() error('boom') end f()"), LUA_ERRRUN);
  ASSERT_EQ(lua_gettop(s.L), top + 2);
  std::string msg = lua_tostring(s.L, -1);
  EXPECT_NE(msg.find("boom"), std::string::npos);
  EXPECT_NE(msg.find("stack traceback:"), std::string::npos);
}

TEST(LuaBinding, ForeignExceptionGivesStatusMinusOne) {
  State s;
  lua_settop(s.L, 0);
  lua_pushcfunction(s.L, throwsStdException);
  EXPECT_EQ(lua_pcall(s.L, 0, 0, 0), -1);
  EXPECT_EQ(lua_gettop(s.L), 1);
}

TEST(LuaBinding, TracebackHandlerMessages) {
  State s;
  struct Case {
    const char* pushed;
    const char* expectedStart;
  } cases[] = {{"'text'", "text\nstack traceback:"},
               {"42", "42\nstack traceback:"},
               {"{}", "(error object is a table value)\nstack traceback:"},
               {"nil", "(error object is a nil value)\nstack traceback:"},
               {"setmetatable({}, {__tostring = function() return 'told' end})", "told\nstack traceback:"},
               {"setmetatable({}, {__tostring = function() error('no') end})",
                "(error object is a table value)\nstack traceback:"},
               {"setmetatable({}, {__tostring = function() return {} end})",
                "(error object is a table value)\nstack traceback:"}};
  for (const auto& c : cases) {
    lua_settop(s.L, 0);
    lua_pushcfunction(s.L, LUAObject_RunString_traceback);
    ASSERT_EQ(luaL_loadstring(s.L, (std::string("return ") + c.pushed).c_str()), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 1, 1, 0), LUA_OK);
    std::string out = lua_tostring(s.L, -1);
    EXPECT_EQ(out.rfind(c.expectedStart, 0), 0u) << c.pushed << " gave " << out;
  }
}

// A name read right after a function body's `end` with a collection
// completed at every check: names up to 40 letters are interned, longer ones
// are not, and the parser must still hold a live one when it compares it.
// The chunk's precompiled form is the same as with the ordinary collector.
TEST(ModuleParser, LongNameAfterAFunctionBodySurvivesACompletedCollection) {
  for (int n : {40, 41, 300}) {
    const std::string name(n, 'n');
    const std::string chunk = "local a = function() end " + name + " = " + std::to_string(n) + " return " + name;
    State s;
    lua_pushlstring(s.L, chunk.data(), chunk.size());
    lua_setglobal(s.L, "chunk");
    ASSERT_EQ(s.run("return string.dump(assert(load(chunk)))"), "") << n;
    size_t len = 0;
    const char* dump = lua_tolstring(s.L, -1, &len);
    const std::string ordinary(dump, len);

    ASSERT_EQ(s.run("collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000000) collectgarbage()"), "");
    ASSERT_EQ(s.run("local f = assert(load(chunk)) return f(), string.dump(f)"), "") << n;
    EXPECT_EQ(lua_tointeger(s.L, 1), n);
    dump = lua_tolstring(s.L, 2, &len);
    EXPECT_EQ(std::string(dump, len), ordinary) << n;
  }
}
