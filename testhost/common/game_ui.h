// The game UI's layer switches as the stand-ins keep them: the UI object
// with its four layer flags and every call of the host's layer setter,
// which may come from any thread.
#pragma once

#include <mutex>
#include <vector>

#include "lauxlib.h"
#include "lua.h"

namespace hostui {

struct CGameUI {
  bool layers[4];
};

class Layers {
 public:
  CGameUI ui{};

  // The host's layer setter; ui is null where the calling thread has no
  // game UI.
  void set(void* target, int layer, bool enable) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back({layer, enable, target != nullptr});
    if (target && layer >= 0 && layer < 4) static_cast<CGameUI*>(target)->layers[layer] = enable;
  }

  // layers(): the flags of layers first to last, keyed by their number.
  int push(lua_State* L, int first, int last) {
    std::lock_guard<std::mutex> guard(lock_);
    lua_createtable(L, last - first + 1, 0);
    for (int i = first; i <= last; i++) {
      lua_pushboolean(L, ui.layers[i]);
      lua_rawseti(L, -2, i);
    }
    return 1;
  }

  // layer_calls(): every call of the setter as {layer =, enable =, ui =}.
  int pushCalls(lua_State* L) {
    std::vector<Call> calls;
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls = calls_;
    }
    lua_createtable(L, int(calls.size()), 0);
    for (size_t i = 0; i < calls.size(); i++) {
      luaL_checkstack(L, 2, "layer calls");
      lua_createtable(L, 0, 3);
      lua_pushinteger(L, calls[i].layer);
      lua_setfield(L, -2, "layer");
      lua_pushboolean(L, calls[i].enable);
      lua_setfield(L, -2, "enable");
      lua_pushboolean(L, calls[i].hadUI);
      lua_setfield(L, -2, "ui");
      lua_rawseti(L, -2, int(i + 1));
    }
    return 1;
  }

 private:
  struct Call {
    int layer;
    bool enable;
    bool hadUI;
  };
  std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace hostui
