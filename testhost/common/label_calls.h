// What a stand-in's label builder was last called with, and the host's own
// label threads, the same for every stand-in: how a label is built (through
// which site, with which text layout) stays with each stand-in.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostlabels {

// The arguments of the host's label builder, as integers.
struct BuilderCall {
  uintptr_t engine;
  long long entity;
  int a4;
  int type;
  int filter;
  uintptr_t a7;
  long long a8;
  uintptr_t stationGroupSystem;
  unsigned a10;
};

// The builder's last call; it may come from any thread.
class LastCall {
 public:
  void note(const BuilderCall& c) {
    std::lock_guard<std::mutex> guard(lock_);
    have_ = true;
    last_ = c;
  }

  // label_last_call() -> the last call's arguments by name and hostEngine,
  // whether the engine was the host's own; nil before the first call.
  int push(lua_State* L, uintptr_t hostEngine) {
    BuilderCall c;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!have_) {
        lua_pushnil(L);
        return 1;
      }
      c = last_;
    }
    lua_createtable(L, 0, 10);
    auto set = [L](const char* key, lua_Number v) {
      lua_pushnumber(L, v);
      lua_setfield(L, -2, key);
    };
    set("engine", lua_Number(c.engine));
    set("entity", lua_Number(c.entity));
    set("a4", c.a4);
    set("type", c.type);
    set("filter", c.filter);
    set("a7", lua_Number(c.a7));
    set("a8", lua_Number(c.a8));
    set("stationGroupSystem", lua_Number(c.stationGroupSystem));
    set("a10", c.a10);
    lua_pushboolean(L, c.engine == hostEngine);
    lua_setfield(L, -2, "hostEngine");
    return 1;
  }

 private:
  std::mutex lock_;
  bool have_ = false;
  BuilderCall last_{};
};

// The host builds a label: entity, type, a4, filter -> its text.
using BuildLabel = std::string (*)(int entity, int type, int a4, int filter);

// label_text(entity, type [, a4 [, filter]]): one label, built on a host
// thread of its own as the game's label thread does.
inline int labelText(lua_State* L, BuildLabel build) {
  const int entity = int(luaL_checkinteger(L, 1));
  const int type = int(luaL_checkinteger(L, 2));
  const int a4 = int(luaL_optinteger(L, 3, 0));
  const int filter = int(luaL_optinteger(L, 4, 0));
  std::string text;
  std::thread labelThread([&] { text = build(entity, type, a4, filter); });
  labelThread.join();
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Several host threads build one label until stopped. A stand-in keeps its
// one object for the whole run and never destroys it: threads still running
// when the process ends go on as the game's own threads would.
class LabelThreads {
 public:
  // label_threads_start(n, entity, type)
  int start(lua_State* L, BuildLabel build) {
    const int n = int(luaL_checkinteger(L, 1));
    const int entity = int(luaL_checkinteger(L, 2));
    const int type = int(luaL_checkinteger(L, 3));
    luaL_argcheck(L, n > 0 && n <= 16, 1, "1 to 16 threads");
    if (running_) return luaL_error(L, "label threads already run");
    running_ = true;
    stop_.store(false);
    seen_.assign(size_t(n), {});
    for (int i = 0; i < n; i++)
      threads_.emplace_back([this, i, entity, type, build] {
        // At least one label per thread, however soon the stop comes.
        do {
          seen_[size_t(i)][build(entity, type, 0, 0)]++;
        } while (!stop_.load());
      });
    return 0;
  }

  // label_threads_stop() -> how often each text was built, over all threads.
  int stop(lua_State* L) {
    if (!running_) return luaL_error(L, "no label threads run");
    halt();
    std::map<std::string, long> all;
    for (const auto& m : seen_)
      for (const auto& kv : m) all[kv.first] += kv.second;
    seen_.clear();
    lua_createtable(L, 0, int(all.size()));
    for (const auto& kv : all) {
      luaL_checkstack(L, 1, "label counts");
      lua_pushinteger(L, lua_Integer(kv.second));
      lua_setfield(L, -2, kv.first.c_str());
    }
    return 1;
  }

 private:
  void halt() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
    threads_.clear();
    running_ = false;
  }

  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::vector<std::map<std::string, long>> seen_;
};

}  // namespace hostlabels
