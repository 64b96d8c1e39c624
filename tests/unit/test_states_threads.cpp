// The registry and the module's own states under several threads at once.
// These tests also run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "states_fixture.h"

using namespace states_fixture;

namespace {

const std::string kModDir = ZELVIX_MOD_DIR;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Threads that create, register, rename, list, run code in a shared state
// and close their own states, all at once.
TEST(RegistryThreads, CreateLockRunAndCloseAtOnce) {
  HostState target;
  ASSERT_EQ(target.run("z.renameLuaState('shared target') count = 0 "
                       "function debugPrint(v) count = count + 1 last = v end"),
            "");
  constexpr int kThreads = 6, kRounds = 25;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  {
    SharedCoutCapture out;  // the reports of runString, from every thread
    for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([t, &failures] {
        for (int r = 0; r < kRounds; r++) {
          HostState mine;
          std::string name = "worker " + std::to_string(t) + "." + std::to_string(r);
          std::string error = mine.run("z.renameLuaState('" + name + "')"
                                       " z.LuaStates.runString('shared target', 'return count + 1')"
                                       " local all = z.LuaStates.getAll() assert(#all >= 2)"
                                       " z.LuaStates.runString('nobody here', 'return 1')");
          if (!error.empty() || mine.name() != name) failures++;
          LUARef other = LUAObject::getRefByName("worker " + std::to_string((t + 1) % kThreads) + "." +
                                                 std::to_string(r));
          if (other.isValid() && !other->getState()) failures++;
          other.release();
          if (r % 2) mine.close();  // the rest closes as it goes out of scope
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(target.run("assert(count == " + std::to_string(kThreads * kRounds) + ", count)"), "");
  std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
  for (auto& item : LUAObject::getAllStates()) EXPECT_EQ(item.second->getName().rfind("worker", 0), std::string::npos);
}

// A state closed (its module table collected) while one thread holds its
// handle and another waits for it: the close waits for the holder; the
// waiter gets the object before the close or an empty handle after it.
TEST(RegistryThreads, CloseWhileOthersHoldAndWait) {
  for (int round = 0; round < 20; round++) {
    auto closing = std::make_unique<HostState>();
    lua_State* L = closing->L;
    LUAObject* obj = LUAObject::getByState(L);
    std::string name = VXRLUA_HostStateName(L);
    std::promise<void> holding, letGo;
    std::thread holder([&] {
      LUARef ref = LUAObject::getRefByState(L);
      holding.set_value();
      letGo.get_future().wait();
      // still the same object and state while held
      EXPECT_EQ(ref.getPtr(), obj);
      EXPECT_EQ(ref->getState(), L);
    });
    holding.get_future().wait();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      closing->close();
      closed = true;
    });
    std::thread waiter([&] {
      LUARef ref = LUAObject::getRefByName(name);
      // won before the close: a live object; after it: empty
      if (ref.isValid()) EXPECT_EQ(ref->getState(), L);
    });
    sleepMs(round % 3);
    EXPECT_FALSE(closed.load());
    letGo.set_value();
    holder.join();
    closer.join();
    waiter.join();
    EXPECT_FALSE(registered(L));
    EXPECT_FALSE(LUAObject::getRefByName(name).isValid());
  }
}

// The game state destroyed while another thread waits for its handle: the
// waiter comes back with an empty handle, never with the destroyed object.
TEST(RegistryThreads, GameStateDestroyedWhileAnotherWaits) {
  setModuleFolder(kModDir + "/bin");
  SharedCoutCapture out;
  for (int round = 0; round < 10; round++) {
    VXRLUA_ZelvixLuaStateGame_Create();
    LUARef held = VXRLUA_ZelvixLuaStateGame_Get();
    ASSERT_TRUE(held.isValid());
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
      started.set_value();
      LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
      return ref.isValid() ? ref->getState() != nullptr ? 1 : 2 : 0;
    });
    started.get_future().wait();
    sleepMs(20);  // the waiter is (almost always) waiting for the lock now
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // destroyed on this thread, which holds the handle already
    VXRLUA_ZelvixLuaStateGame_Destroy();
    EXPECT_FALSE(held.isValid());
    held.release();
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_FALSE(VXRLUA_ZelvixLuaStateGame_Get().isValid());
  }
}

// The game state destroyed by another thread while this one holds it (the
// game's destructor hook while a script thread runs a line in the state):
// the holder's handle stays usable, the state whole and listed by no
// lookup, until the holder lets go; then the state is closed.
TEST(RegistryThreads, GameStateDestroyedByAnotherWhileHeld) {
  setModuleFolder(kModDir + "/bin");
  SharedCoutCapture out;
  VXRLUA_ZelvixLuaStateGame_Create();
  LUARef held = VXRLUA_ZelvixLuaStateGame_Get();
  ASSERT_TRUE(held.isValid());
  lua_State* L = held->getState();
  ASSERT_NE(L, nullptr);
  ASSERT_TRUE(held->runString("closes = 0 gone = setmetatable({}, {__gc = function() "
                              "print('game state closed: ' .. tostring(closes)) end})"));
  std::thread([] { VXRLUA_ZelvixLuaStateGame_Destroy(); }).join();
  EXPECT_FALSE(VXRLUA_ZelvixLuaStateGame_Get().isValid());
  EXPECT_FALSE(LUAObject::getRefByState(L).isValid());
  ASSERT_TRUE(held.isValid());
  ASSERT_NE(held.getPtr(), nullptr);
  EXPECT_EQ(held->getState(), L);
  EXPECT_TRUE(held->runString("assert(closes == 0) closes = 'still open'"));
  EXPECT_EQ(held->getName(), "Zelvix Game Env");
  EXPECT_EQ(out.text().find("game state closed"), std::string::npos);
  held.release();
  EXPECT_FALSE(held.isValid());
  EXPECT_NE(out.text().find("game state closed: still open"), std::string::npos) << out.text();
}

// Create, destroy and use of the game state from several threads: every
// valid handle has a whole, running state.
TEST(RegistryThreads, GameStateCreateDestroyAndUse) {
  setModuleFolder(kModDir + "/bin");
  SharedCoutCapture out;
  std::atomic<bool> stop{false};
  std::atomic<int> used{0}, broken{0};
  std::vector<std::thread> users;
  for (int i = 0; i < 3; i++) {
    users.emplace_back([&] {
      while (!stop) {
        LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
        if (!ref.isValid()) continue;
        lua_State* G = ref->getState();
        if (!G || luaL_dostring(G, "assert(zelvixenv.id == 'GAME') n = (n or 0) + 1") != LUA_OK) broken++;
        lua_settop(G, 0);
        used++;
      }
    });
  }
  std::thread lifecycle([&] {
    for (int i = 0; i < 30; i++) {
      VXRLUA_ZelvixLuaStateGame_Create();
      sleepMs(1);
      VXRLUA_ZelvixLuaStateGame_Destroy();
    }
  });
  std::thread second([&] {
    for (int i = 0; i < 30; i++) {
      VXRLUA_ZelvixLuaStateGame_Destroy();
      VXRLUA_ZelvixLuaStateGame_Create();
    }
  });
  lifecycle.join();
  second.join();
  stop = true;
  for (auto& u : users) u.join();
  VXRLUA_ZelvixLuaStateGame_Destroy();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_GT(used.load(), 0);
  std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
  for (auto& item : LUAObject::getAllStates()) EXPECT_NE(item.second->getName(), "Zelvix Game Env");
}

// Two first callers of the main state: one object, initialised once.
TEST(RegistryThreads, MainStateFirstUseFromTwoThreads) {
  setModuleFolder(kModDir + "/bin");
  auto first = std::async(std::launch::async, VXRLUA_GetZelvixLuaStateObject);
  auto second = std::async(std::launch::async, VXRLUA_GetZelvixLuaStateObject);
  LUAObject* a = first.get();
  EXPECT_EQ(a, second.get());
  int named = 0;
  {
    std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
    for (auto& item : LUAObject::getAllStates()) named += item.second->getName() == "Zelvix Main LUA";
  }
  EXPECT_EQ(named, 1);
  LUARef ref = LUAObject::getRefByObject(a);
  ASSERT_TRUE(ref.isValid());
  EXPECT_NE(ref->getState(), nullptr);
}
