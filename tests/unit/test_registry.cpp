// The state registry, its handles and the module table's __gc.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "states_fixture.h"
#include "test_support.h"

using namespace states_fixture;

namespace {

// Whether another thread can take the object's lock within a short time.
bool lockableFromAnotherThread(LUAObject* obj) {
  // Returns true only if another thread obtained a valid handle within 5 seconds. It is false
  // while this object's lock is held elsewhere.
  auto other = std::async(std::launch::async, [obj] { return LUAObject::getRefByObject(obj).isValid(); });
  return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready && other.get();
}

}  // namespace

TEST(StateRegistry, HostStateNameIsThePaddedPointerText) {
  struct Case {
    uintptr_t address;
    const char* name;
  };
  // The name is "0x" plus lower-case hex digits, left-padded with '0' to 16 characters. Twelve
  // digits make 14 characters, so two zeros come first; 0x1 gets thirteen, and fourteen digits get
  // none.
  const Case cases[] = {
      {0x7f0012345678u, "000x7f0012345678"},  // 12 digits: two zeros in front
      {0x1u, "00000000000000x1"},
      {0xabcdef0123456u, "00xabcdef0123456"},
      {0xabcdef01234567u, "0xabcdef01234567"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VXRLUA_HostStateName(reinterpret_cast<void*>(c.address)), c.name) << std::hex << c.address;
}

TEST(StateRegistry, RegisteredStateIsFoundByStateAndName) {
  HostState a;
  ASSERT_TRUE(registered(a.L));
  EXPECT_EQ(a.name(), VXRLUA_HostStateName(a.L));
  LUARef byState = LUAObject::getRefByState(a.L);
  ASSERT_TRUE(byState.isValid());
  EXPECT_EQ(byState->getState(), a.L);
  EXPECT_EQ(LUAObject::getByState(a.L), byState.getPtr());
  LUARef byName = LUAObject::getRefByName(VXRLUA_HostStateName(a.L));
  EXPECT_EQ(byName.getPtr(), byState.getPtr());

  // An unknown name, a state never registered and a null object all give an invalid handle.
  EXPECT_FALSE(LUAObject::getRefByName("no such state").isValid());
  HostState unregistered(false);
  EXPECT_FALSE(LUAObject::getRefByState(unregistered.L).isValid());
  EXPECT_FALSE(LUAObject::getRefByObject(nullptr).isValid());
  EXPECT_EQ(LUAObject::getRefByObject(nullptr).getPtr(), nullptr);
}

TEST(StateRegistry, LoadingTwiceKeepsOneObjectAndItsName) {
  HostState a;
  ASSERT_EQ(a.run("z.renameLuaState('renamed')"), "");
  LUAObject* first = LUAObject::getByState(a.L);
  // Loading the module into an already registered state keeps the existing object and the name set
  // earlier.
  VXRLUA_NewLuaState(a.L);
  EXPECT_EQ(LUAObject::getByState(a.L), first);
  EXPECT_EQ(a.name(), "renamed");
}

TEST(StateRegistry, SharedNameFindsTheLowerAddress) {
  HostState a, b;
  ASSERT_EQ(a.run("z.renameLuaState('twin')"), "");
  ASSERT_EQ(b.run("z.renameLuaState('twin')"), "");
  LUARef ref = LUAObject::getRefByName("twin");
  ASSERT_TRUE(ref.isValid());
  // When two states share a name, lookup by name returns the one with the lower lua_State address.
  EXPECT_EQ(ref->getState(), std::min(a.L, b.L));
}

TEST(StateRegistry, HandlesNestOnOneThread) {
  HostState a;
  LUAObject* obj = LUAObject::getByState(a.L);
  {
    LUARef outer = LUAObject::getRefByState(a.L);
    // A second handle on the thread that already holds one does not block.
    LUARef inner = LUAObject::getRefByObject(obj);  // does not block
    ASSERT_TRUE(inner.isValid());
    // moves keep exactly one level each
    LUARef moved(std::move(inner));
    EXPECT_FALSE(inner.isValid());
    EXPECT_TRUE(moved.isValid());
    LUARef assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.isValid());
    // swap exchanges the two handles, so the valid one moves back to `moved`.
    assigned.swap(moved);
    EXPECT_TRUE(moved.isValid());
    EXPECT_FALSE(assigned.isValid());
  }
  // Once every handle has gone out of scope, another thread can lock the object again.
  EXPECT_TRUE(lockableFromAnotherThread(obj));
}

TEST(StateRegistry, HeldHandleKeepsOtherThreadsOut) {
  HostState a;
  LUAObject* obj = LUAObject::getByState(a.L);
  std::future<bool> other;
  {
    LUARef held = LUAObject::getRefByState(a.L);
    other = std::async(std::launch::async, [obj] { return LUAObject::getRefByObject(obj).isValid(); });
    // While `held` exists, the other thread's lookup waits; 100 ms without a result shows it is
    // blocked.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  }
  EXPECT_TRUE(other.get());
}

TEST(StateRegistry, NonOwningHandleDestroysNothing) {
  HostState a;
  LUAObject* obj = LUAObject::getByState(a.L);
  {
    // A handle built with true as its second argument: destroyObject through it leaves the state
    // registered and the lock free.
    LUARef view(obj, true);
    EXPECT_TRUE(view.isValid());
    view.destroyObject();
  }
  EXPECT_TRUE(registered(a.L));
  EXPECT_TRUE(lockableFromAnotherThread(obj));
}

TEST(StateRegistry, GcDropsTheEntryOnceAndIgnoresUnknownStates) {
  HostState a;
  VXRLUA_GC(a.L);
  EXPECT_FALSE(registered(a.L));
  EXPECT_FALSE(LUAObject::getRefByState(a.L).isValid());
  // The entry is already gone, so a second collection returns 0. A state that was never registered
  // returns 0 too.
  EXPECT_EQ(VXRLUA_GC(a.L), 0);  // collected again: nothing

  HostState never(false);
  EXPECT_EQ(VXRLUA_GC(never.L), 0);
  EXPECT_FALSE(registered(never.L));
}

TEST(StateRegistry, ClosingAStateRunsTheModuleTablesGc) {
  HostState a;
  lua_State* L = a.L;
  ASSERT_TRUE(registered(L));
  a.close();
  EXPECT_FALSE(registered(L));
}

TEST(StateRegistry, FirstCollectedModuleTableRemovesTheObject) {
  HostState a;
  // z2 shares z's metatable, so collecting z2 runs the module table's __gc while z is still alive.
  ASSERT_EQ(a.run("z2 = setmetatable({}, getmetatable(z)) z2.renameLuaState = z.renameLuaState"), "");
  ASSERT_EQ(a.run("z2 = nil collectgarbage() collectgarbage()"), "");
  EXPECT_FALSE(registered(a.L));
  // the remaining table's functions find no object
  ASSERT_EQ(a.run("z.renameLuaState('late')"), "");
  EXPECT_FALSE(registered(a.L));
}

TEST(StateRegistry, DestroyThroughAnInnerHandleEmptiesTheOuterOne) {
  HostState a;
  LUARef outer = LUAObject::getRefByState(a.L);
  {
    LUARef inner = LUAObject::getRefByState(a.L);
    inner.destroyObject();
    EXPECT_FALSE(inner.isValid());
  }
  // Destroying through the inner handle also empties the outer handle on the same thread; its
  // later destroyObject and release do nothing.
  EXPECT_FALSE(outer.isValid());
  EXPECT_EQ(outer.getPtr(), nullptr);
  outer.destroyObject();  // nothing left to destroy
  EXPECT_FALSE(registered(a.L));
  outer.release();
  EXPECT_FALSE(LUAObject::getRefByState(a.L).isValid());
}

TEST(StateRegistry, LuaSocketPreloadFollowsTheSettingAtRegistration) {
  LogCapture log;
  VXRLUA_SetEnableLuaSocket(0);
  HostState before;
  VXRLUA_SetEnableLuaSocket(1);
  EXPECT_TRUE(log.contains("VXRLUA_SetEnableLuaSocket"));
  HostState after;
  EXPECT_TRUE(log.contains(" LUAObject::init: adding luasocket to lua_State* "));
  // The setting is global, so it is reset for later tests. `after` keeps luasocket because the
  // setting is read when a state is registered.
  VXRLUA_SetEnableLuaSocket(0);

  const char* probe = "assert(type(require('socket.core').tcp) == 'function')";
  EXPECT_EQ(after.run(probe), "");
  EXPECT_NE(before.run(probe), "");
}

TEST(StateRegistry, GetAllListsEveryStateInAddressOrder) {
  HostState a, b, c;
  ASSERT_EQ(b.run("z.LuaStates.rename('bee')"), "");
  ASSERT_EQ(a.run("all = z.LuaStates.getAll()"), "");
  lua_State* L = a.L;
  lua_getglobal(L, "all");
  ASSERT_TRUE(lua_istable(L, -1));
  size_t count;
  {
    std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
    count = LUAObject::getAllStates().size();
  }
  // The count is read under the registry mutex, and every registered state must appear in getAll.
  ASSERT_EQ(lua_rawlen(L, -1), count);
  unsigned long long last = 0;
  int ours = 0;
  for (int i = 1; i <= int(count); i++) {
    lua_rawgeti(L, -1, i);
    lua_getfield(L, -1, "id");
    lua_getfield(L, -2, "name");
    ASSERT_EQ(lua_type(L, -2), LUA_TSTRING);
    // `id` is the decimal text of the lua_State address, and the ids must rise strictly. Index -2
    // holds the id and -1 the name; the pop of 3 removes the entry, id and name.
    unsigned long long id = std::stoull(lua_tostring(L, -2));
    EXPECT_GT(id, last);
    last = id;
    auto* state = reinterpret_cast<lua_State*>(static_cast<uintptr_t>(id));
    if (state == a.L || state == b.L || state == c.L) {
      ours++;
      std::string want = state == b.L ? "bee" : VXRLUA_HostStateName(state);
      EXPECT_EQ(lua_tostring(L, -1), want);
    }
    lua_pop(L, 3);
  }
  EXPECT_EQ(ours, 3);
}

// A finaliser that calls back into the registry while getAll or rename
// builds Lua values must not find a module mutex held.
TEST(StateRegistry, FinalisersMayUseTheRegistryDuringGetAll) {
  HostState a;
  std::string code = R"lua(
    collectgarbage("stop")
    local calls = 0
    for i = 1, 200 do
      setmetatable({}, {__gc = function()
        assert(#z.LuaStates.getAll() >= 1)
        z.renameLuaState("gc" .. i)
        calls = calls + 1
      end})
    end
    collectgarbage("setpause", 0)
    collectgarbage("setstepmul", 1000)
    collectgarbage("restart")
    for i = 1, 200 do local t = z.LuaStates.getAll() end
    collectgarbage()
    return calls
  )lua";
  // Run on another thread so a deadlock shows as a 20-second timeout instead of hanging the suite.
  // A setpause of 0 and a step multiplier of 1000 make the collector run finalisers during
  // getAll's allocations.
  auto done = std::async(std::launch::async, [&] { return a.run(code, true); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(done.get(), "");
  // The chunk's returned count is read from the top of the stack: 200 means every finaliser ran.
  EXPECT_EQ(lua_tointeger(a.L, -1), 200);
}
