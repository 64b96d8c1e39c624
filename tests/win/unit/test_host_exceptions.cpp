// The module's interpreter against a host whose throw routine raises errors
// as the Windows game's compiler does (testhost/win/lua_msvc_eh.S throws the
// record through the C runtime's _CxxThrowException): its protected runs
// catch them, in module-owned states too; errors it raises into its own runs
// are its own exceptions, so VXRLUA_CallUnwindSafe destroys a function's
// objects before the error goes on.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "lzelvix.h"
}
#include "lstate.h"

// The stand-in's throw: `throw c` of its compiler.
struct lua_longjmp;
extern "C" void luai_msvc_throw(lua_longjmp* c);

namespace {

// The fields of the interpreter's record that a host throw routine touches.
struct Record {
  Record* previous;
  int jmpbuf;
  volatile int status;
};

int hostThrows = 0;

// What the game's luaD_throw does for a thread with a handler.
void hostThrow(lua_State* L, int errcode) {
  ++hostThrows;
  auto* record = reinterpret_cast<Record*>(L->errorJmp);
  ASSERT_NE(record, nullptr);
  record->status = errcode;
  luai_msvc_throw(L->errorJmp);
}

int destroyed = 0;
struct Counted {
  std::string text = std::string(64, 'x');  // on the heap
  ~Counted() { ++destroyed; }
};

int raiseWithObject(lua_State* L) {
  Counted alive;
  return luaL_error(L, "raised with %d bytes alive", static_cast<int>(alive.text.size()));
}
int raiseUnwindSafe(lua_State* L) { return VXRLUA_CallUnwindSafe(L, raiseWithObject); }

int addThenReturn(lua_State* L) {
  Counted alive;
  lua_pushnumber(L, luaL_checknumber(L, 1) + luaL_checknumber(L, 2));
  lua_pushstring(L, "sum");
  return 2;
}
int addUnwindSafe(lua_State* L) { return VXRLUA_CallUnwindSafe(L, addThenReturn); }

int throwOwn(lua_State*) { throw std::runtime_error("own exception"); }

// A function of the host's: raises through the host's routine itself.
int hostError(lua_State* L) {
  lua_pushstring(L, "host boom");
  hostThrow(L, LUA_ERRRUN);
  return 0;
}

class HostExceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = xlua_throw_get();
    xlua_throw_setup(reinterpret_cast<void*>(&hostThrow));
    ASSERT_EQ(xlua_throw_get(), reinterpret_cast<void*>(&hostThrow));
    L = luaL_newstate();  // a state of the module's own
    luaL_openlibs(L);
    lua_register(L, "raiseUnwindSafe", raiseUnwindSafe);
    lua_register(L, "addUnwindSafe", addUnwindSafe);
    lua_register(L, "throwOwn", throwOwn);
    lua_register(L, "hostError", hostError);
    hostThrows = 0;
    destroyed = 0;
  }
  void TearDown() override {
    lua_close(L);
    xlua_throw_setup(saved);
  }
  // Runs code protected; "" when it succeeded, else the error text.
  std::string run(const char* code) {
    int status = luaL_loadstring(L, code);
    if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
    std::string error = status == LUA_OK ? "" : (lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)");
    lua_settop(L, 0);
    return error;
  }
  lua_State* L = nullptr;
  void* saved = nullptr;
};

TEST_F(HostExceptions, ErrorsOfOwnStatesEndInTheirProtectedRuns) {
  struct Case {
    const char* code;
    const char* error;  // what the outer protected run reports; "" for none
  };
  const Case cases[] = {
      {"error('boom')", "boom"},
      {"local t = nil; return t.x", "attempt to index"},
      {"local ok, e = pcall(error, 'inner') assert(not ok and e == 'inner') error('outer')", "outer"},
      {"local co = coroutine.create(function() error('in coroutine') end) "
       "local ok, e = coroutine.resume(co) assert(not ok and e:find('in coroutine'))",
       ""},
      {"setmetatable({}, {__gc = function() local ok = pcall(error, 'in finalizer') assert(not ok) end}) "
       "collectgarbage() collectgarbage()",
       ""},
      {"for i = 1, 1000 do pcall(error, i) end", ""},
      {"hostError()", "host boom"},
      {"local ok, e = pcall(hostError) assert(not ok and e == 'host boom') error('after host')", "after host"},
      {"local co = coroutine.wrap(function() hostError() end) "
       "local ok, e = pcall(co) assert(not ok and e:find('host boom'))",
       ""},
      {"setmetatable({}, {__gc = function() assert(not pcall(hostError)) end}) collectgarbage() collectgarbage()",
       ""},
      {"for i = 1, 1000 do pcall(hostError) end", ""},
  };
  for (const Case& c : cases) {
    const std::string error = run(c.code);
    if (*c.error == '\0')
      EXPECT_EQ(error, "") << c.code;
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << c.code << " gave " << error;
  }
  // Errors of the module's own functions stay the module's exceptions in its
  // own runs; the host's function raised the host's each time.
  EXPECT_EQ(hostThrows, 1000 + 4);
  EXPECT_EQ(run("x = 1 + 1"), "") << "the state still runs code";
}

TEST_F(HostExceptions, ObjectsOfAFunctionRunUnwindSafeAreDestroyed) {
  // The error reads as if the function itself had raised it: the script's
  // position, the function's name.
  EXPECT_EQ(run("raiseUnwindSafe()"), "[string \"raiseUnwindSafe()\"]:1: raised with 64 bytes alive");
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(run("local ok, e = pcall(raiseUnwindSafe) assert(not ok and e:find('64 bytes'))"), "");
  EXPECT_EQ(destroyed, 2);
  // Arguments and results pass as for the function itself.
  EXPECT_EQ(run("local s, w = addUnwindSafe(2, 3) assert(s == 5 and w == 'sum')"), "");
  EXPECT_EQ(destroyed, 3);
  EXPECT_NE(run("addUnwindSafe(2, {})").find("bad argument #2 to 'addUnwindSafe'"), std::string::npos);
  EXPECT_EQ(destroyed, 4);
}

TEST_F(HostExceptions, ExceptionsOfTheModulesCompilerAreStillCaught) {
  EXPECT_NE(run("throwOwn()"), "");
  EXPECT_EQ(run("assert(not pcall(throwOwn))"), "");
  EXPECT_EQ(hostThrows, 0);
}

}  // namespace
