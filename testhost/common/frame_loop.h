// The game's frame loop, the same for every stand-in: the injected input's
// next step, the host's event loop, then the UI pass, drawn into the GL
// back buffer or into the Vulkan game's image. What differs per platform
// (the poll shape, the UI core's layout, the Vulkan game) each stand-in
// hands over as functions.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "sdl_input.h"
#include "lauxlib.h"
#include "lua.h"

namespace hostframe {

constexpr int kWidth = 1024;
constexpr int kHeight = 720;

// What the host counts of its own frames and of its places that the
// overlay hooks: scenarios read them through host.counters().
struct Counters {
  int tooltipRenders = 0;
  int quitWrapperCalls = 0;
  int destroyedOpenGL = 0;
  int destroyedVulkan = 0;
  int destroyedOther = 0;
  int frames = 0;
};

struct Platform {
  void (*drainEvents)();  // the host's event loop through its poll shape
  void (*uiPass)();       // the UI core's render, in which the tool-tip call sits
  bool (*vulkanActive)();
  void (*vulkanFrame)(void (*uiPass)());
};

struct Loop {
  explicit Loop(const Platform& p) : platform(p) {}

  Platform platform;
  SDL_Window* window = nullptr;  // none: the frames run headless
  bool swapPending = false;
  hostinput::Input input;
  Counters counters;

  // The back buffer is swapped at the start of the next frame, so that the
  // pixels a scenario reads between frames are those the last frame drew.
  void runFrame() {
    auto drain = platform.drainEvents;
    if (platform.vulkanActive()) {
      input.runNext(drain);
      drain();
      platform.vulkanFrame(platform.uiPass);
      counters.frames++;
      return;
    }
    if (swapPending) SDL_GL_SwapWindow(window);
    swapPending = false;
    input.runNext(drain);
    drain();
    if (window) {
      glViewport(0, 0, kWidth, kHeight);
      glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    platform.uiPass();
    swapPending = window != nullptr;
    counters.frames++;
  }

  // host.frame([n]): n frames, by default as many as the queued input needs
  // and one more.
  int frame(lua_State* L) {
    lua_Integer n = luaL_optinteger(L, 1, -1);
    if (n < 0) n = lua_Integer(input.pendingSteps()) + 1;
    for (lua_Integer i = 0; i < n; i++) runFrame();
    return 0;
  }

  // host.counters()
  int pushCounters(lua_State* L) const {
    lua_createtable(L, 0, 6);
    auto set = [&](const char* k, int v) {
      lua_pushinteger(L, v);
      lua_setfield(L, -2, k);
    };
    set("tooltip_renders", counters.tooltipRenders);
    set("quit_wrapper_calls", counters.quitWrapperCalls);
    set("destroyed_opengl", counters.destroyedOpenGL);
    set("destroyed_vulkan", counters.destroyedVulkan);
    set("destroyed_other", counters.destroyedOther);
    set("frames", counters.frames);
    return 1;
  }
};

}  // namespace hostframe
