// The shared data store and the event-callback slot, on
// states of the module's own interpreter. The store is process-wide: each
// test uses keys of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "test_support.h"
#include "ModuleParts.h"
#include "SharedData.h"
#include "lua-marshal/marshal.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

// A state with the standard libraries, `shareddata`, `marshal` and
// `setEventCallback` as globals.
struct LuaState : ModuleLuaState {
  // Each table or module is pushed and then popped by `lua_setglobal`, so the stack ends as
  // `ModuleLuaState` left it. The registrar fills the empty table on top of the stack and must
  // return 0.
  LuaState() {
    lua_newtable(L);
    EXPECT_EQ(VXRLUA_RegisterSharedData(L), 0);
    lua_setglobal(L, "shareddata");
    luaopen_marshal(L);
    lua_setglobal(L, "marshal");
    setGlobal("setEventCallback", LUA_SetEventCallback);
  }
};

// The size check comes first so that `s.size() - tail.size()` cannot wrap around: for "ab" and
// "abc" it returns false without calling compare. An empty tail always matches.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs fn on another thread; a deadlock fails the test and ends the process
// instead of hanging it.
template <class Fn>
void withoutDeadlock(Fn fn) {
  // `std::launch::async` forces a new thread, so a call that blocks forever leaves this thread
  // free to notice the timeout.
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock: the call did not return within 20 s";
    fflush(stdout);
    // Returning is not possible, because the future's destructor would wait for the stuck task.
    // `_Exit` skips destructors and stdio flushing, which is why stdout is flushed first so the
    // failure text survives.
    std::_Exit(1);
  }
  // `get` rethrows any exception thrown by fn on the test's own thread.
  done.get();
}

}  // namespace

// The Lua code counts every entry with `pairs`, so any extra or non-function member of the table
// fails the test.
TEST(SharedData, RegistersItsThreeFunctions) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local n = 0
    for k, v in pairs(shareddata) do n = n + 1; assert(type(v) == "function", k) end
    assert(n == 3 and shareddata.get and shareddata.getSerial and shareddata.set)
  )"),
            "");
}

// Serials start at 1 for a new key and grow by one per set. Each get decodes a new table, which is
// why `t1 ~= t2`.
TEST(SharedData, SetGetAndSerialsOfTheText) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    assert(shareddata.set("text.k", 5) == 1)
    assert(shareddata.get("text.k") == 5)
    assert(shareddata.set("text.k", {a = 1}) == 2)
    local t1, t2 = shareddata.get("text.k"), shareddata.get("text.k")
    assert(type(t1) == "table" and t1.a == 1 and t2.a == 1, "the stored table")
    assert(t1 ~= t2, "a new table for each get")
    assert(shareddata.getSerial("text.k") == 2)
    assert(math.type == nil or math.type(shareddata.getSerial("text.k")) == "integer")
    -- a copy: changing it leaves the store as it was
    t1.a = 99
    assert(shareddata.get("text.k").a == 1)
  )"),
            "");
}

// Set with the key alone stores the key itself. With several values it stores the last one, and a
// trailing nil still counts as a set: serial 2 with value nil. Get and getSerial return exactly
// one result, even for a missing key.
TEST(SharedData, KeyOnlyMoreValuesAndMissingKeys) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    assert(shareddata.set("only.key") == 1)
    assert(shareddata.get("only.key") == "only.key", "the key itself")
    assert(shareddata.set("two.values", 1, 2) == 1)
    assert(shareddata.get("two.values") == 2, "the last value")
    assert(select("#", shareddata.get("two.values")) == 1, "one result")
    assert(shareddata.set("two.values", 3, nil) == 2)
    assert(shareddata.get("two.values") == nil and shareddata.getSerial("two.values") == 2)
    assert(shareddata.get("missing") == nil and select("#", shareddata.get("missing")) == 1)
    assert(shareddata.getSerial("missing") == nil and select("#", shareddata.getSerial("missing")) == 1)
    -- a number key is the standard string conversion
    shareddata.set(17, "n")
    assert(shareddata.get("17") == "n")
  )"),
            "");
}

// Serials are kept per key: fifty sets of "count.a" give 50, while "count.b" starts at 1.
TEST(SharedData, SerialsCountPerKey) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    for i = 1, 50 do assert(shareddata.set("count.a", i) == i) end
    assert(shareddata.set("count.b", true) == 1)
    assert(shareddata.getSerial("count.a") == 50 and shareddata.getSerial("count.b") == 1)
  )"),
            "");
}

// A thread value cannot be stored. The top-level failure reports chunk position ":1:", while the
// nested failure is checked only by its suffix. Neither failure touches the old value or its
// serial.
TEST(SharedData, FailedSetKeepsThePreviousEntry) {
  LuaState s;
  ASSERT_EQ(s.run("shareddata.set('fail.k', 'before')"), "");
  std::string err = s.run("shareddata.set('fail.k', coroutine.create(print))");
  EXPECT_TRUE(endsWith(err, ":1: invalid value type (thread)")) << err;
  err = s.run("shareddata.set('fail.k', {deep = {coroutine.create(print)}})");
  EXPECT_TRUE(endsWith(err, "invalid value type (thread)")) << err;
  EXPECT_EQ(s.run("assert(shareddata.get('fail.k') == 'before' and shareddata.getSerial('fail.k') == 1)"), "");
  // a failed first set leaves no entry
  err = s.run("shareddata.set('fail.new', coroutine.create(print))");
  EXPECT_TRUE(endsWith(err, "invalid value type (thread)")) << err;
  EXPECT_EQ(s.run("assert(shareddata.get('fail.new') == nil and shareddata.getSerial('fail.new') == nil)"), "");
}

// Each first argument here is missing, a table, nil or a function, and each one gives the same
// "string expected" argument error.
TEST(SharedData, ArgumentErrors) {
  LuaState s;
  for (const char* code : {"shareddata.get()", "shareddata.get({})", "shareddata.getSerial(nil)", "shareddata.set()",
                           "shareddata.set(print, 1)"}) {
    std::string err = s.run(code);
    EXPECT_NE(err.find("bad argument #1"), std::string::npos) << code << ": " << err;
    EXPECT_NE(err.find("string expected"), std::string::npos) << code << ": " << err;
  }
}

// The copy keeps cycles, a sub-table reachable by two fields, functions and strings with zero
// bytes, all read back from a second state.
TEST(SharedData, StatesShareDeepCopies) {
  LuaState a, b;
  ASSERT_EQ(a.run(R"(
    local shared = {n = 1}
    local t = {x = shared, y = shared, f = function(v) return v * 2 end, s = "a\0b"}
    t.me = t
    shareddata.set("twostates.t", t)
  )"),
            "");
  EXPECT_EQ(b.run(R"(
    local t = shareddata.get("twostates.t")
    assert(t.me == t, "cycle")
    assert(t.x == t.y and t.x.n == 1, "shared sub-table")
    assert(t.f(21) == 42, "function")
    assert(t.s == "a\0b", "embedded zero")
    assert(shareddata.getSerial("twostates.t") == 1)
  )"),
            "");
  // A later set from state a is seen by state b's next get, because both use the one process-wide
  // store.
  a.run("shareddata.set('twostates.t', 'replaced')");
  EXPECT_EQ(b.run("assert(shareddata.get('twostates.t') == 'replaced')"), "");
}

// Each thread sets "threads.common" 300 times, with the values big, id, i. The last value, i, is
// what is kept, so get always sees a number.
TEST(SharedDataThreads, SetAndGetConcurrently) {
  // Each state is used by one thread only; the store is shared.
  std::atomic<int> failures{0};
  auto worker = [&failures](int id) {
    LuaState s;
    std::string code = "local id = " + std::to_string(id) + R"(
      for i = 1, 300 do
        local big = {}
        for j = 1, 50 do big[j] = {id = id, i = i, s = string.rep("v", j)} end
        shareddata.set("threads.common", big, id, i)
        shareddata.set("threads.own" .. id, i)
        local got = shareddata.get("threads.common")
        assert(type(got) == "number", "last value is i")
        assert(shareddata.get("threads.own" .. id) == i, "own key")
        assert(shareddata.getSerial("threads.own" .. id) == i, "own serial")
      end
    )";
    // Failures are counted in an atomic rather than asserted, because each worker runs on its own
    // thread.
    if (s.run(code) != "") failures++;
  };
  // The joins run inside `withoutDeadlock`, so a lock-up in the store ends the process after 20 s.
  withoutDeadlock([&] {
    std::thread t1(worker, 1), t2(worker, 2), t3(worker, 3), t4(worker, 4);
    t1.join();
    t2.join();
    t3.join();
    t4.join();
  });
  EXPECT_EQ(failures.load(), 0);
  // A fresh state sees the total: 4 threads × 300 sets of the common key = serial 1200.
  LuaState s;
  EXPECT_EQ(s.run("assert(shareddata.getSerial('threads.common') == 1200)"), "");
}

// A finalizer that calls shareddata runs inside set's serialisation and
// get's decoding: with pause 0 and a huge step multiplier an allocation
// check with debt runs a full collection, and each finalizer leaves a new
// garbage object with the same finalizer behind (and debt). With the store's mutex held across
// the serialisation or the decoding, the finalizer's call would wait for
// the mutex its own thread holds.
TEST(SharedData, FinalizerCallingTheStoreDuringSetAndGetDoesNotDeadlock) {
  LuaState s;
  withoutDeadlock([&] {
    // An empty result means every Lua assert held. "gc.fromfinalizer" is 20 because the last
    // finalizer read the 20-element payload.
    EXPECT_EQ(s.run(R"(
      shareddata.set("gc.k", {1, 2, 3})
      local calls = {set = 0, get = 0}
      local chain = true
      local set, get = shareddata.set, shareddata.get
      local mt = {}
      mt.__gc = function()
        local inside = debug.getinfo(2, "f")
        local f = inside and inside.func
        if f == set then calls.set = calls.set + 1 end
        if f == get then calls.get = calls.get + 1 end
        local v = get("gc.k")
        assert(type(v) == "table", "the stored table from the finalizer")
        set("gc.fromfinalizer", #v)
        if chain then setmetatable({}, mt) end
        -- Every call in the finalizer reset the collector's debt; a table
        -- grown by assignments allocates without a check, so that the next
        -- allocation check (the first inside set) collects again.
        local pump = {}
        for i = 1, 300 do pump[i] = i end
      end
      setmetatable({}, mt)
      collectgarbage("setpause", 0)
      collectgarbage("setstepmul", 1000000)
      local payload = {}
      for i = 1, 20 do payload[i] = {i, tostring(i), {i}} end
      for i = 1, 20 do
        set("gc.k", payload)
        local got = get("gc.k")
        assert(#got == 20)
      end
      chain = false
      collectgarbage("setpause", 200)
      collectgarbage("setstepmul", 200)
      collectgarbage()
      -- one collection when set is entered (its serialisation allocates
      -- nothing in the state), two in get: entered and its first allocation
      assert(calls.set >= 20, "finalizers inside set: " .. calls.set)
      assert(calls.get >= 40, "finalizers inside get: " .. calls.get)
      assert(get("gc.fromfinalizer") == 20)
    )"),
              "");
  });
}

// ---- event-callback slot -----------------------------------------------------------------

TEST(EventCallback, StoresTheFunctionInTheRegistry) {
  // The callback is stored in the registry under "_ZELVIX_EVENTFN". `lua_rawequal` shows it is the
  // very function object assigned to `fn`.
  LuaState s;
  ASSERT_EQ(s.run("fn = function() end; setEventCallback(fn)"), "");
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_ZELVIX_EVENTFN");
  lua_getglobal(s.L, "fn");
  EXPECT_TRUE(lua_isfunction(s.L, -2));
  EXPECT_TRUE(lua_rawequal(s.L, -1, -2));
  // The stack is cleared so the negative indices in the next check refer only to freshly pushed
  // values.
  lua_settop(s.L, 0);
  // with more arguments the last one is stored
  ASSERT_EQ(s.run("setEventCallback(fn, 'last')"), "");
  // Only argument 1 is checked to be a function, yet the value stored is the last argument, here
  // the string.
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_ZELVIX_EVENTFN");
  EXPECT_STREQ(lua_tostring(s.L, -1), "last");
  lua_settop(s.L, 0);
  // a C function is a function too
  ASSERT_EQ(s.run("setEventCallback(print)"), "");
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_ZELVIX_EVENTFN");
  EXPECT_TRUE(lua_iscfunction(s.L, -1));
  lua_settop(s.L, 0);

  // `Callback_GC` returns no results and sets the registry slot back to nil.
  EXPECT_EQ(Callback_GC(s.L), 0);
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_ZELVIX_EVENTFN");
  EXPECT_TRUE(lua_isnil(s.L, -1));
  lua_settop(s.L, 0);

  // the event entry point does nothing
  char name[] = "event";
  // The captureless lambda converts to a plain function pointer. If `Callback_Fire` called it,
  // `FAIL` would record the failure.
  Callback_Fire(name, [](lua_State*, void*) { FAIL() << "called"; }, nullptr);
}

TEST(EventCallback, RejectsNonFunctions) {
  LuaState s;
  // The first argument of each call is a number, missing or a table. The third call shows that a
  // later function argument does not help.
  for (const char* code : {"setEventCallback(42)", "setEventCallback()", "setEventCallback({}, print)"}) {
    // Each rejection also prints a line to stderr with the state's address. The expected line is
    // built with the same `%p` format.
    testing::internal::CaptureStderr();
    std::string err = s.run(code);
    std::string line = testing::internal::GetCapturedStderr();
    char want[64];
    snprintf(want, sizeof want, "please pass a function pointer %p\n", static_cast<void*>(s.L));
    EXPECT_EQ(line, want) << code;
    EXPECT_NE(err.find("bad argument #1 to 'setEventCallback' (please pass a function pointer)"), std::string::npos)
        << code << ": " << err;
  }
  // The slot stays nil, because none of the rejected calls stored anything in this fresh state.
  lua_getfield(s.L, LUA_REGISTRYINDEX, "_ZELVIX_EVENTFN");
  EXPECT_TRUE(lua_isnil(s.L, -1));
}
