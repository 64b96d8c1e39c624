// The Windows stand-in's game window and render contexts: an SDL window
// with an OpenGL context, the host's GL context record, its render-context
// objects (whose tables sites_overlay.S lays out with their type
// information), its Vulkan render context and dispatch table, and the frame
// loop that reaches the planted sites of sites_overlay.S the game's way.
// Scenarios drive it through the host table: frames, injected input,
// pixels, render-context destruction and quit, what the host's own event
// loop received, and where the host's patched places now lead.
//
// Without a display there is no window: the frames still run the UI pass
// and the event loop, so that the hooks can be driven headless.
#include <windows.h>

#include <GL/gl.h>

#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/frame_loop.h"
#include "common/gl_readback.h"
#include "common/sdl_input.h"
#include "host.h"
#include "host_overlay_vulkan.h"
#include "lauxlib.h"
#include "lua.h"
#include "msvc.h"

extern "C" {
// The two render-context tables (sites_overlay.S): slot 0 destroys.
extern void* host_vt_opengl[];
extern void* host_vt_vulkan[];

// The host's global Vulkan dispatch table (382 entry points); only its
// address matters to the planted sites.
void* host_vk_dispatch[382];

// The import slot through which the host's code calls SDL_PollEvent.
extern void* __imp_SDL_PollEvent;

int host_poll_event(void* game, SDL_Event* out);
int host_poll_event_later(void* game, SDL_Event* out);
void host_ui_core_render(void* core, void* render);
void* host_quit_path(void* app);
}

namespace {

using hostframe::kHeight;
using hostframe::kWidth;

// The host's GL context record: window at 40, render context at 56.
struct HostGLContext {
  MsvcString name;
  bool* initialized;
  SDL_Window* sdlwindow;
  void* unknown48;
  void* renderer;
};
static_assert(sizeof(HostGLContext) == 64, "the record is 64 bytes");

struct RenderContext {
  void** vptr;
};
struct VulkanContext {
  void** vptr;
  uint8_t fields[1800 - 8];
  template <typename T>
  void put(size_t offset, T value) {
    memcpy(reinterpret_cast<uint8_t*>(this) + offset, &value, sizeof value);
  }
};

SDL_GLContext g_gl = nullptr;
HostGLContext g_glctx{};
bool g_initialized = true;

// The swap-data record the Vulkan context points to (surface format at 24).
uint8_t g_swapData[40] = {};

RenderContext g_openglContext{host_vt_opengl};
VulkanContext g_vulkanContext{host_vt_vulkan, {}};
void* g_softwareVtable[2];
RenderContext g_softwareContext{g_softwareVtable};

// The game object of the event loop: its SDL state at +0x218 (the poll
// sites skip polling while it is null).
struct Game {
  uint8_t bytes[0x220];
};
Game g_game{};

// The UI core: the tool-tip manager at +0x1a0, another manager at +0x1a8.
struct UICore {
  uint8_t bytes[0x1b0];
};
UICore g_core{};
int g_toolTipManager = 0;
int g_uiRender = 0;
int g_app = 0;

// ---- the frame loop ----------------------------------------------------------------
void drainEvents();
void uiPass();

hostframe::Loop g_loop({drainEvents, uiPass, winvk::active, winvk::frame});

// The host's event loop, through whichever poll shape the host has.
void drainEvents() {
  SDL_Event e;
  for (;;) {
    int got;
    if (!siteKnockedOut("SDL_PollEvent"))
      got = host_poll_event(&g_game, &e);
    else if (!siteKnockedOut("SDL_PollEventSummer"))
      got = host_poll_event_later(&g_game, &e);
    else
      got = SDL_PollEvent(&e);
    if (!got) break;
    g_loop.input.record(e);
  }
}

void uiPass() {
  if (siteKnockedOut("UI_CCore_Render_CallToolTipManager"))
    g_loop.counters.tooltipRenders++;
  else
    host_ui_core_render(&g_core, &g_uiRender);
}

void requireWindow(lua_State* L) {
  if (!g_loop.window) luaL_error(L, "no window: call host.open_window() first");
}

// Which image an address lies in: "host", "module", "sdl" or "other".
const char* imageOf(const void* p) {
  HMODULE owner = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(p), &owner))
    return "other";
  if (owner == GetModuleHandleW(nullptr)) return "host";
  if (owner == static_cast<HMODULE>(hostModule())) return "module";
  if (owner == GetModuleHandleW(L"SDL2.dll")) return "sdl";
  return "other";
}

// ---- host functions ----------------------------------------------------------------

// open_window(["vulkan"]): the game's window with an OpenGL context, or
// with the stand-in's Vulkan game (its render context then the current
// one). Needs a display.
int host_open_window(lua_State* L) {
  if (g_loop.window) return 0;
  const bool vulkan = lua_isstring(L, 1) && std::string(lua_tostring(L, 1)) == "vulkan";
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return luaL_error(L, "SDL_Init: %s", SDL_GetError());
  g_loop.window = SDL_CreateWindow("Vexmoor 2 stand-in", 0, 0, kWidth, kHeight,
                              (vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL) | SDL_WINDOW_SHOWN);
  if (!g_loop.window) return luaL_error(L, "SDL_CreateWindow: %s", SDL_GetError());
  g_loop.input.window = g_loop.window;
  g_glctx.sdlwindow = g_loop.window;
  if (vulkan) {
    g_glctx.renderer = &g_vulkanContext;
    std::string why;
    if (!winvk::open(g_loop.window, {reinterpret_cast<uint8_t*>(&g_vulkanContext), g_swapData, host_vk_dispatch}, &why))
      return luaL_error(L, "Vulkan game: %s", why.c_str());
    return 0;
  }
  g_gl = SDL_GL_CreateContext(g_loop.window);
  if (!g_gl) return luaL_error(L, "SDL_GL_CreateContext: %s", SDL_GetError());
  SDL_GL_MakeCurrent(g_loop.window, g_gl);
  g_vulkanContext.put<SDL_Window*>(64, g_loop.window);
  return 0;
}

int host_frame(lua_State* L) { return g_loop.frame(L); }

int host_key(lua_State* L) { return g_loop.input.key(L); }
int host_text(lua_State* L) { return g_loop.input.text(L); }

int host_mouse_move(lua_State* L) {
  requireWindow(L);
  return g_loop.input.mouseMove(L);
}

int host_click(lua_State* L) {
  requireWindow(L);
  return g_loop.input.click(L);
}

int host_events(lua_State* L) { return g_loop.input.events(L); }

// pixel(x, y) -> r, g, b of the back buffer as the last frame left it, or
// on the Vulkan game of the image last presented (x, y from the window's
// top left).
int host_pixel(lua_State* L) {
  requireWindow(L);
  int x = int(luaL_checkinteger(L, 1));
  int y = int(luaL_checkinteger(L, 2));
  if (winvk::active()) {
    uint8_t rgb[3];
    if (!winvk::pixel(x, y, rgb)) return luaL_error(L, "no presented pixel at (%d, %d)", x, y);
    for (int i = 0; i < 3; i++) lua_pushinteger(L, rgb[i]);
    return 3;
  }
  return hostgl::pushBackBufferPixel(L, x, y, kWidth, kHeight);
}

// screenshot(path): the back buffer as the last frame left it, as a
// binary PPM file.
int host_screenshot(lua_State* L) {
  requireWindow(L);
  const char* path = luaL_checkstring(L, 1);
  const std::vector<uint8_t> rgb = hostgl::readBackBuffer(kWidth, kHeight);
  FILE* f = fopen(path, "wb");
  if (!f) return luaL_error(L, "cannot write %s", path);
  fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  bool ok = true;
  for (int y = kHeight - 1; y >= 0; y--)  // GL rows run bottom-up
    ok = ok && fwrite(rgb.data() + size_t(y) * kWidth * 3, 1, size_t(kWidth) * 3, f) == size_t(kWidth) * 3;
  if ((fclose(f) != 0) || !ok) return luaL_error(L, "cannot write %s", path);
  return 0;
}

// set_renderer(kind): the render context the GL context record names:
// "opengl", "vulkan", "software" or "none".
int host_set_renderer(lua_State* L) {
  static const char* const kinds[] = {"opengl", "vulkan", "software", "none", nullptr};
  switch (luaL_checkoption(L, 1, nullptr, kinds)) {
    case 0: g_glctx.renderer = &g_openglContext; break;
    case 1: g_glctx.renderer = &g_vulkanContext; break;
    case 2: g_glctx.renderer = &g_softwareContext; break;
    default: g_glctx.renderer = nullptr;
  }
  return 0;
}

// The host destroys its current render context through slot 0 of its table
// (with the flag "free the memory"), then forgets it; whether slot 0
// returned the object.
bool destroyCurrentRenderer() {
  void* object = g_glctx.renderer;
  using Slot0 = void* (*)(void*, uint8_t);
  Slot0 slot0 = reinterpret_cast<Slot0>((*static_cast<void***>(object))[0]);
  void* result = slot0(object, 1);
  g_glctx.renderer = nullptr;
  return result == object;
}

// destroy_renderer() -> whether slot 0 returned the object.
int host_destroy_renderer(lua_State* L) {
  if (!g_glctx.renderer) return luaL_error(L, "no render context");
  lua_pushboolean(L, destroyCurrentRenderer());
  return 1;
}

// quit() -> whether the quit path returned the application object.
int host_quit(lua_State* L) {
  void* result;
  if (siteKnockedOut("SDLQuitCallWrapper")) {
    g_loop.counters.quitWrapperCalls++;
    result = &g_app;
  } else {
    result = host_quit_path(&g_app);
  }
  lua_pushboolean(L, result == &g_app);
  return 1;
}

// peek() -> what the host's own SDL_PollEvent(NULL) call returns.
int host_peek(lua_State* L) {
  lua_pushinteger(L, SDL_PollEvent(nullptr));
  return 1;
}

int host_counters(lua_State* L) { return g_loop.pushCounters(L); }

// overlay_places() -> where the host's places that the overlay hooks lead:
// opengl_slot0, vulkan_slot0 and poll_slot name the image of their target
// ("host", "module", "sdl" or "other"); tooltip_call and quit_jump say
// "host" while they reach the host's own function, else the image of the
// stub they were redirected to.
int host_overlay_places(lua_State* L) {
  lua_createtable(L, 0, 5);
  auto set = [&](const char* k, const char* v) {
    lua_pushstring(L, v);
    lua_setfield(L, -2, k);
  };
  set("opengl_slot0", imageOf(host_vt_opengl[0]));
  set("vulkan_slot0", imageOf(host_vt_vulkan[0]));
  set("poll_slot", imageOf(__imp_SDL_PollEvent));
  const SiteRow* tooltip = findSite("UI_CCore_Render_CallToolTipManager");
  const uint8_t* call = tooltip->pattern + tooltip->length;
  set("tooltip_call", branchTarget(call) == tooltip->target ? "host" : imageOf(branchTarget(call)));
  const SiteRow* quit = findSite("SDLQuitCallWrapper");
  const uint8_t* jump = quit->pattern + quit->length - 1;
  set("quit_jump", branchTarget(jump) == quit->target ? "host" : imageOf(branchTarget(jump)));
  return 1;
}

const luaL_Reg kOverlayFunctions[] = {
    {"open_window", host_open_window},
    {"frame", host_frame},
    {"key", host_key},
    {"text", host_text},
    {"mouse_move", host_mouse_move},
    {"click", host_click},
    {"events", host_events},
    {"pixel", host_pixel},
    {"screenshot", host_screenshot},
    {"set_renderer", host_set_renderer},
    {"destroy_renderer", host_destroy_renderer},
    {"quit", host_quit},
    {"peek", host_peek},
    {"counters", host_counters},
    {"overlay_places", host_overlay_places},
    {nullptr, nullptr},
};

// Like the game, the stand-in has SDL running before any script runs (its
// event subsystem; the window comes with host.open_window()). With
// "--set sdl=none" it has not, as a host that never started SDL. SDL keeps
// its hands off SIGTERM and SIGINT: they end the stand-in as any program
// (SDL would only queue a quit event, which a script that hangs never reads).
void prepareOverlay() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const char* sdl = hostSetting("sdl");
  if (!(sdl && std::string(sdl) == "none")) {
    SDL_SetMainReady();
    if (SDL_Init(SDL_INIT_EVENTS) != 0) fprintf(stderr, "testhost: SDL_Init: %s\n", SDL_GetError());
  }
  void* manager = &g_toolTipManager;
  memcpy(g_core.bytes + 0x1a0, &manager, sizeof manager);
  void* game = &g_game;
  memcpy(g_game.bytes + 0x218, &game, sizeof game);
  msvcStringInit(&g_glctx.name, "OpenGL", 6);
  g_glctx.initialized = &g_initialized;
  g_glctx.renderer = &g_openglContext;

  g_vulkanContext.put<uint32_t>(56, kWidth);
  g_vulkanContext.put<uint32_t>(60, kHeight);
}

// At its end the stand-in closes its render contexts in the game's order:
// the current one goes through slot 0, where the module's hook takes down
// what the overlay made in the GL context or on the Vulkan device; then the
// Vulkan objects and the GL context. The window and SDL stay to the
// process's end: under wine on an X server without a window manager,
// destroying a window waits two seconds for the manager to withdraw it,
// and neither holds anything of the rasterisers'.
void releaseOverlay() {
  if (g_loop.window && g_glctx.renderer) destroyCurrentRenderer();
  winvk::close();
  if (g_gl) {
    SDL_GL_MakeCurrent(g_loop.window, nullptr);
    SDL_GL_DeleteContext(g_gl);
    g_gl = nullptr;
  }
}

HostExtension g_overlayExtension(kOverlayFunctions, prepareOverlay, releaseOverlay);

void* softwareDestroy(void* self, uint8_t) {
  g_loop.counters.destroyedOther++;
  return self;
}

struct SoftwareTable {
  SoftwareTable() { g_softwareVtable[0] = reinterpret_cast<void*>(&softwareDestroy); }
} g_softwareTable;

}  // namespace

// ---- what the planted sites call --------------------------------------------------------

extern "C" {
__attribute__((noinline)) HostGLContext* host_GetGLContextImpl() { return g_loop.window ? &g_glctx : nullptr; }

__attribute__((noinline)) void host_CToolTipManager_Render(void* manager, void* render) {
  if (manager == &g_toolTipManager && render == &g_uiRender) g_loop.counters.tooltipRenders++;
}

__attribute__((noinline)) void host_ui_after_tooltips(void*) {}

__attribute__((noinline)) void* host_quit_prepare(void* app) { return app; }

__attribute__((noinline)) void* host_SDLQuitWrapper(void* app, void* second) {
  if (app == &g_app && second == nullptr) g_loop.counters.quitWrapperCalls++;
  return app;
}

__attribute__((noinline)) void* host_opengl_destroy(void* self, uint8_t flag) {
  if (self == &g_openglContext && flag == 1) g_loop.counters.destroyedOpenGL++;
  return self;
}

__attribute__((noinline)) void* host_vulkan_destroy(void* self, uint8_t flag) {
  if (self == &g_vulkanContext && flag == 1) g_loop.counters.destroyedVulkan++;
  return self;
}

__attribute__((noinline)) int host_render_context_kind(void*) { return 0; }
}
