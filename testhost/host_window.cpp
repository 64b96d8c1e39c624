// The stand-in's game window: an SDL window with an OpenGL context, the
// host's render-context classes and GL context record, its Vulkan render
// context and dispatch table, and the frame loop that reaches the planted
// sites of sites_overlay.S the game's way. Scenarios drive it through the
// host table: frames, injected input, pixels, screenshots, render-context
// destruction and quit, and what the host's own event loop received.
#include <GL/gl.h>
#include <SDL.h>
#include <vulkan/vulkan.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/frame_loop.h"
#include "common/gl_readback.h"
#include "common/sdl_input.h"
#include "host.h"
#include "host_vulkan.h"
#include "lauxlib.h"
#include "lua.h"

// ---- render contexts --------------------------------------------------------------
// Each class's first virtual function is the slot the host destroys a
// context through: it takes the object and a flag byte.

class OpenGLRenderContext {
 public:
  virtual void* destroy(uint8_t flag);
};

class VulkanRenderContext {
 public:
  VulkanRenderContext();
  virtual void* destroy(uint8_t flag);
  // The fields the module reads, at the host's offsets from the object's start.
  template <typename T>
  void put(size_t offset, T value) {
    memcpy(reinterpret_cast<uint8_t*>(this) + offset, &value, sizeof value);
  }
  uint8_t fields[1800 - 8];
};

// A render context of a kind the overlay does not know.
class SoftwareRenderContext {
 public:
  virtual void* destroy(uint8_t flag);
};

// The host's GL context record: window at 40, render context at 56.
struct HostGLContext {
  char name[32];
  bool* initialized;
  SDL_Window* sdlwindow;
  void* unknown48;
  void* renderer;
};
static_assert(sizeof(HostGLContext) == 64, "the record is 64 bytes");

// The swap-data record the Vulkan context points to (surface format at 24).
struct HostSwapData {
  uint32_t gap0;
  uint32_t minImageCount;
  uint64_t gap8;
  uint64_t surface;
  uint32_t format;
  uint32_t colorSpace;
  uint32_t presentMode;
  uint32_t pad;
};

extern "C" {
// The host's global Vulkan dispatch table (382 entry points); only its
// address matters to the planted sites.
void* host_vk_dispatch[382];

int host_poll_event(SDL_Event* out);
void host_ui_core_render(void* core, void* render);
void* host_quit_path(void* app);
}

namespace {

using hostframe::kHeight;
using hostframe::kWidth;

SDL_GLContext g_gl = nullptr;
HostGLContext g_glctx{};
bool g_initialized = true;
const char* g_lastGetter = nullptr;

OpenGLRenderContext g_openglContext;
VulkanRenderContext g_vulkanContext;
SoftwareRenderContext g_softwareContext;
HostSwapData g_swapData{};

// The UI core: the tool-tip manager at +0x268, another manager at +0x270.
struct UICore {
  uint8_t bytes[0x280];
};
UICore g_core{};
int g_toolTipManager = 0;
int g_uiRender = 0;

// The application object of the quit path: window fields at +0x20, +0x28.
struct App {
  uint8_t bytes[0x40];
};
App g_app{};

// ---- the frame loop ----------------------------------------------------------------
void drainEvents();
void uiPass();
void vulkanFrame(void (*ui)()) { hostvk::frame(ui); }

hostframe::Loop g_loop({drainEvents, uiPass, hostvk::active, vulkanFrame});

bool siteKnockedOut(const char* name) {
  const HostSite* s = findSite(name);
  return s && s->address[0] == 0xCC;
}

// The host's event loop: everything its poll call hands over is recorded.
// It may run on the host's event thread too (host.event_thread).
std::mutex g_receivedLock;

int drainEvents(int) {
  SDL_Event e;
  int n = 0;
  for (;;) {
    int got = siteKnockedOut("SDL_PollEvent") ? SDL_PollEvent(&e) : host_poll_event(&e);
    if (!got) break;
    std::lock_guard<std::mutex> lock(g_receivedLock);
    g_loop.input.record(e);
    n++;
  }
  return n;
}

void drainEvents() { drainEvents(0); }

void uiPass() {
  if (siteKnockedOut("UI_CCore_Render_CallToolTipManager"))
    g_loop.counters.tooltipRenders++;
  else
    host_ui_core_render(&g_core, &g_uiRender);
}

void requireWindow(lua_State* L) {
  if (!g_loop.window) luaL_error(L, "no window: call host.open_window() first");
}

// ---- PNG ---------------------------------------------------------------------------

void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  putBE32(out, uint32_t(data.size()));
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  putBE32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

bool writePNG(const char* path, const std::vector<uint8_t>& rgb, int w, int h) {
  std::vector<uint8_t> raw;
  raw.reserve(size_t(h) * (w * 3 + 1));
  for (int y = 0; y < h; y++) {
    raw.push_back(0);
    const uint8_t* row = rgb.data() + size_t(h - 1 - y) * w * 3;  // GL rows run bottom-up
    raw.insert(raw.end(), row, row + w * 3);
  }
  uLongf zlen = compressBound(uLong(raw.size()));
  std::vector<uint8_t> z(zlen);
  if (compress2(z.data(), &zlen, raw.data(), uLong(raw.size()), 9) != Z_OK) return false;
  z.resize(zlen);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  putBE32(ihdr, uint32_t(w));
  putBE32(ihdr, uint32_t(h));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  pngChunk(png, "IHDR", ihdr);
  pngChunk(png, "IDAT", z);
  pngChunk(png, "IEND", {});
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  return fclose(f) == 0 && ok;
}

// ---- host functions ----------------------------------------------------------------

bool destroyCurrentRenderer();

// open_window(["vulkan"]): the game's window with an OpenGL context, or
// with the stand-in's Vulkan game (its render context then the current one).
int host_open_window(lua_State* L) {
  if (g_loop.window) return 0;
  bool vulkan = lua_isstring(L, 1) && std::string(lua_tostring(L, 1)) == "vulkan";
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return luaL_error(L, "SDL_Init: %s", SDL_GetError());
  g_loop.window = SDL_CreateWindow("Vexmoor 2 stand-in", 0, 0, kWidth, kHeight,
                              (vulkan ? SDL_WINDOW_VULKAN : SDL_WINDOW_OPENGL) | SDL_WINDOW_SHOWN);
  if (!g_loop.window) return luaL_error(L, "SDL_CreateWindow: %s", SDL_GetError());
  g_loop.input.window = g_loop.window;
  if (vulkan) {
    g_glctx.initialized = &g_initialized;
    g_glctx.sdlwindow = g_loop.window;
    g_glctx.renderer = &g_vulkanContext;
    std::string why;
    auto destroyContext = [] {
      if (g_glctx.renderer == &g_vulkanContext) destroyCurrentRenderer();
    };
    if (!hostvk::open(g_loop.window, {reinterpret_cast<uint8_t*>(&g_vulkanContext), &g_swapData, destroyContext}, &why))
      return luaL_error(L, "Vulkan game: %s", why.c_str());
    return 0;
  }
  g_gl = SDL_GL_CreateContext(g_loop.window);
  if (!g_gl) return luaL_error(L, "SDL_GL_CreateContext: %s", SDL_GetError());
  SDL_GL_MakeCurrent(g_loop.window, g_gl);
  g_glctx.initialized = &g_initialized;
  g_glctx.sdlwindow = g_loop.window;
  g_glctx.renderer = &g_openglContext;
  g_vulkanContext.put<SDL_Window*>(56, g_loop.window);
  return 0;
}

int host_frame(lua_State* L) {
  requireWindow(L);
  return g_loop.frame(L);
}

int host_key(lua_State* L) { return g_loop.input.key(L); }
int host_text(lua_State* L) { return g_loop.input.text(L); }
int host_mouse_move(lua_State* L) { return g_loop.input.mouseMove(L); }
int host_click(lua_State* L) { return g_loop.input.click(L); }

// drag(x1, y1, x2, y2 [, button]): the button goes down at the first point,
// the mouse moves to the second in the next frame and the button goes up
// there in the one after. Injected events do not change SDL's own button
// state, which Dear ImGui's back end also reads: the moving frame says
// "down" once more so that the button stays held.
int host_drag(lua_State* L) {
  int x1 = int(luaL_checkinteger(L, 1)), y1 = int(luaL_checkinteger(L, 2));
  int x2 = int(luaL_checkinteger(L, 3)), y2 = int(luaL_checkinteger(L, 4));
  int button = int(luaL_optinteger(L, 5, SDL_BUTTON_LEFT));
  hostinput::Step down, move, up;
  down.warp = move.warp = up.warp = true;
  down.x = x1;
  down.y = y1;
  move.x = up.x = x2;
  move.y = up.y = y2;
  down.events.push_back(g_loop.input.buttonEvent(SDL_MOUSEBUTTONDOWN, x1, y1, button));
  move.events.push_back(g_loop.input.buttonEvent(SDL_MOUSEBUTTONDOWN, x2, y2, button));
  up.events.push_back(g_loop.input.buttonEvent(SDL_MOUSEBUTTONUP, x2, y2, button));
  g_loop.input.queue(down);
  g_loop.input.queue(move);
  g_loop.input.queue(up);
  return 0;
}

int host_wheel(lua_State* L) {
  hostinput::Step step;
  step.warp = true;
  step.x = int(luaL_checkinteger(L, 1));
  step.y = int(luaL_checkinteger(L, 2));
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = g_loop.input.windowID();
  e.wheel.y = int(luaL_optinteger(L, 3, 1));
  step.events.push_back(e);
  g_loop.input.queue(step);
  return 0;
}

int host_window_event(lua_State* L) {
  static const char* const kinds[] = {"resized", "focus_gained", "focus_lost", "exposed", nullptr};
  static const uint8_t codes[] = {SDL_WINDOWEVENT_RESIZED, SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_FOCUS_LOST,
                                  SDL_WINDOWEVENT_EXPOSED};
  int kind = luaL_checkoption(L, 1, nullptr, kinds);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = g_loop.input.windowID();
  e.window.event = codes[kind];
  e.window.data1 = kWidth;
  e.window.data2 = kHeight;
  hostinput::Step step;
  step.events.push_back(e);
  g_loop.input.queue(step);
  return 0;
}

int host_events(lua_State* L) {
  std::lock_guard<std::mutex> lock(g_receivedLock);
  return g_loop.input.events(L);
}

// push_key(scancode, "down" | "up" [, mods]) and push_text(s): the events
// go into SDL's queue now, for whichever thread polls next (the frames
// push theirs and poll at once). mods as host.key names them, held while
// the event is pushed and at the poll that takes it.
int host_push_key(lua_State* L) {
  static const char* const kinds[] = {"down", "up", nullptr};
  const int scancode = int(luaL_checkinteger(L, 1));
  luaL_argcheck(L, scancode >= 0 && scancode < SDL_NUM_SCANCODES, 1, "not a scancode");
  const uint32_t type = luaL_checkoption(L, 2, nullptr, kinds) == 0 ? SDL_KEYDOWN : SDL_KEYUP;
  const int mods = std::string(luaL_optstring(L, 3, "")) == "ralt" ? KMOD_RALT : KMOD_NONE;
  SDL_Event e = g_loop.input.keyEvent(type, scancode, mods);
  SDL_SetModState(SDL_Keymod(mods));
  SDL_PushEvent(&e);
  return 0;
}

int host_push_text(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  for (size_t i = 0; i < len; i++) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = g_loop.input.windowID();
    e.text.text[0] = s[i];
    SDL_PushEvent(&e);
  }
  return 0;
}

// poll_elsewhere() -> n: the host's event loop runs once on a thread of its
// own (as a game's event thread), meanwhile this one waits; n events reached
// the host.
int host_poll_elsewhere(lua_State* L) {
  int n = 0;
  std::thread poller([&n] { n = drainEvents(0); });
  poller.join();
  lua_pushinteger(L, n);
  return 1;
}

// event_thread(on): the host's event loop runs over and over on its event
// thread, beside the frames (which poll too), until turned off (at the
// latest when the stand-in ends).
struct EventThread {
  std::thread thread;
  std::atomic<bool> on{false};

  void start() {
    on = true;
    thread = std::thread([this] {
      while (on) {
        drainEvents(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void stop() {
    on = false;
    if (thread.joinable()) thread.join();
  }
  ~EventThread() { stop(); }
} g_eventThread;

int host_event_thread(lua_State* L) {
  const bool on = lua_toboolean(L, 1);
  if (on == g_eventThread.on) return 0;
  if (on)
    g_eventThread.start();
  else
    g_eventThread.stop();
  return 0;
}

// pixel(x, y) -> r, g, b of the back buffer as the last frame left it
// (x, y from the window's top left).
int host_pixel(lua_State* L) {
  requireWindow(L);
  int x = int(luaL_checkinteger(L, 1));
  int y = int(luaL_checkinteger(L, 2));
  if (hostvk::active()) {
    // "second": the Vulkan game's second window.
    SDL_Window* window = lua_toboolean(L, 3) ? hostvk::secondWindow() : g_loop.window;
    if (!window) return luaL_error(L, "no such window");
    int w = 1, h = 1;
    std::vector<uint8_t> rgb;
    if (!hostvk::readPixels(window, x, y, &w, &h, &rgb)) return luaL_error(L, "cannot read (%d, %d)", x, y);
    for (int i = 0; i < 3; i++) lua_pushinteger(L, rgb[i]);
    return 3;
  }
  return hostgl::pushBackBufferPixel(L, x, y, kWidth, kHeight);
}

int host_screenshot(lua_State* L) {
  requireWindow(L);
  const char* path = luaL_checkstring(L, 1);
  if (hostvk::active()) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!hostvk::readPixels(g_loop.window, 0, 0, &w, &h, &rgb)) return luaL_error(L, "cannot read the window");
    // writePNG takes rows bottom-up, as GL gives them.
    std::vector<uint8_t> flipped(rgb.size());
    for (int y = 0; y < h; y++)
      memcpy(flipped.data() + size_t(h - 1 - y) * w * 3, rgb.data() + size_t(y) * w * 3, size_t(w) * 3);
    if (!writePNG(path, flipped, w, h)) return luaL_error(L, "cannot write %s", path);
    return 0;
  }
  if (!writePNG(path, hostgl::readBackBuffer(kWidth, kHeight), kWidth, kHeight)) return luaL_error(L, "cannot write %s", path);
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

// destroy_renderer(): the host destroys its current render context through
// slot 0 of its virtual table, then forgets it.
// True when slot 0 returned the object, as the host's destructors do.
bool destroyCurrentRenderer() {
  void* object = g_glctx.renderer;
  using Slot0 = void* (*)(void*, uint8_t);
  Slot0 slot0 = (*reinterpret_cast<Slot0**>(object))[0];
  void* result = slot0(object, 1);
  g_glctx.renderer = nullptr;
  return result == object;
}

int host_destroy_renderer(lua_State* L) {
  if (!g_glctx.renderer) return luaL_error(L, "no render context");
  lua_pushboolean(L, destroyCurrentRenderer());
  return 1;
}

// ---- the game's own GL objects ------------------------------------------------------
// What a game loads into a new GL context: textures and buffers, whose
// names start from 1 again in each context.
struct GameGLObjects {
  using Gen = void (*)(GLsizei, GLuint*);
  using Bind = void (*)(GLenum, GLuint);
  using Data = void (*)(GLenum, ptrdiff_t, const void*, GLenum);
  using Is = GLboolean (*)(GLuint);
  std::vector<GLuint> textures, buffers;

  template <typename F>
  static F entry(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  }

  void make(int each) {
    textures.assign(size_t(each), 0);
    buffers.assign(size_t(each), 0);
    glGenTextures(each, textures.data());
    const uint8_t texel[4] = {1, 2, 3, 4};
    for (GLuint t : textures) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    entry<Gen>("glGenBuffers")(each, buffers.data());
    for (GLuint b : buffers) {
      entry<Bind>("glBindBuffer")(GL_ARRAY_BUFFER, b);
      entry<Data>("glBufferData")(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    }
    entry<Bind>("glBindBuffer")(GL_ARRAY_BUFFER, 0);
  }

  int alive() const {
    int n = 0;
    for (GLuint t : textures) n += glIsTexture(t) ? 1 : 0;
    for (GLuint b : buffers) n += entry<Is>("glIsBuffer")(b) ? 1 : 0;
    return n;
  }
} g_gameObjects;

// replace_gl_context(order): the game replaces its OpenGL render context
// with a new one on a new GL context, into which it loads objects of its
// own. "new first": the new GL context is made (and current) and loaded
// before the old render context is destroyed, as when a smart pointer's
// object is replaced; "old first": the old render context is destroyed
// with its GL context current, then its GL context deleted, then the new
// one made; "old gone": the old GL context is deleted first, so none is
// current when the old render context is destroyed.
int host_replace_gl_context(lua_State* L) {
  static const char* const orders[] = {"new first", "old first", "old gone", nullptr};
  const int order = luaL_checkoption(L, 1, nullptr, orders);
  requireWindow(L);
  if (!g_gl || g_glctx.renderer != &g_openglContext) return luaL_error(L, "no OpenGL render context");
  SDL_GLContext old = g_gl;
  auto makeNew = [L] {
    g_gl = SDL_GL_CreateContext(g_loop.window);
    if (!g_gl) luaL_error(L, "SDL_GL_CreateContext: %s", SDL_GetError());
    g_gameObjects.make(6);
  };
  if (order == 0) {
    makeNew();
    destroyCurrentRenderer();
    SDL_GL_DeleteContext(old);
  } else {
    if (order == 2) SDL_GL_DeleteContext(old);
    destroyCurrentRenderer();
    if (order == 1) SDL_GL_DeleteContext(old);
    makeNew();
  }
  SDL_GL_MakeCurrent(g_loop.window, g_gl);
  g_glctx.renderer = &g_openglContext;  // the new render context
  return 0;
}

// gl_live() -> how many textures, buffers, programs and shaders live in
// the current GL context, among the names 1 to 1024: the game's and the
// overlay's together.
int host_gl_live(lua_State* L) {
  requireWindow(L);
  using Is = GLboolean (*)(GLuint);
  const Is isBuffer = GameGLObjects::entry<Is>("glIsBuffer");
  const Is isProgram = GameGLObjects::entry<Is>("glIsProgram");
  const Is isShader = GameGLObjects::entry<Is>("glIsShader");
  int textures = 0, buffers = 0, programs = 0, shaders = 0;
  for (GLuint name = 1; name <= 1024; name++) {
    textures += glIsTexture(name) ? 1 : 0;
    buffers += isBuffer(name) ? 1 : 0;
    programs += isProgram(name) ? 1 : 0;
    shaders += isShader(name) ? 1 : 0;
  }
  lua_pushinteger(L, textures);
  lua_pushinteger(L, buffers);
  lua_pushinteger(L, programs);
  lua_pushinteger(L, shaders);
  return 4;
}

// gl_objects() -> how many of the objects the game loaded into its current
// GL context are still there, and how many it loaded.
int host_gl_objects(lua_State* L) {
  requireWindow(L);
  lua_pushinteger(L, g_gameObjects.alive());
  lua_pushinteger(L, lua_Integer(g_gameObjects.textures.size() + g_gameObjects.buffers.size()));
  return 2;
}

// peek([push]) -> what the host's own SDL_PollEvent(NULL) call returns:
// whether an event is queued, without taking it. With push, a user event is
// queued first.
int host_peek(lua_State* L) {
  if (lua_toboolean(L, 1)) {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
  }
  lua_pushinteger(L, SDL_PollEvent(nullptr));
  return 1;
}

int host_quit(lua_State* L) {
  if (siteKnockedOut("SDLQuitCallWrapper"))
    g_loop.counters.quitWrapperCalls++;
  else
    host_quit_path(&g_app);
  return 0;
}

int host_counters(lua_State* L) {
  g_loop.pushCounters(L);
  lua_pushinteger(L, hostvk::foreignHookCalls());
  lua_setfield(L, -2, "foreign_create_calls");
  return 1;
}

int host_glcontext_getter(lua_State* L) {
  if (g_lastGetter)
    lua_pushstring(L, g_lastGetter);
  else
    lua_pushnil(L);
  return 1;
}

// gl_current(bool): makes the host's GL context current on its thread, or
// leaves the thread without one (as a host thread that draws nothing).
int host_gl_current(lua_State* L) {
  requireWindow(L);
  SDL_GL_MakeCurrent(g_loop.window, lua_toboolean(L, 1) ? g_gl : nullptr);
  return 0;
}

// grab_mouse(): the host grabs the mouse and turns relative mode on.
int host_grab_mouse(lua_State* L) {
  requireWindow(L);
  SDL_SetWindowGrab(g_loop.window, SDL_TRUE);
  SDL_SetRelativeMouseMode(SDL_TRUE);
  return 0;
}

int host_mouse_grabbed(lua_State* L) {
  requireWindow(L);
  lua_pushboolean(L, SDL_GetWindowGrab(g_loop.window) == SDL_TRUE);
  lua_pushboolean(L, SDL_GetRelativeMouseMode() == SDL_TRUE);
  return 2;
}

// vulkan_context(): the address of the host's Vulkan render context and of
// its swap-data record.
int host_vulkan_context(lua_State* L) {
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(&g_vulkanContext)));
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(&g_swapData)));
  return 2;
}

// resize(w, h [, "window only"]): the Vulkan game's window gets a new size
// and the game re-creates its swapchain through its dispatch table (not
// yet, with "window only": as between a resize and the game noticing it).
int host_resize(lua_State* L) {
  requireWindow(L);
  int w = int(luaL_checkinteger(L, 1));
  int h = int(luaL_checkinteger(L, 2));
  luaL_argcheck(L, w > 0 && w <= 4096, 1, "not a width");
  luaL_argcheck(L, h > 0 && h <= 4096, 2, "not a height");
  std::string why;
  bool swapchainToo = !(lua_isstring(L, 3) && std::string(lua_tostring(L, 3)) == "window only");
  if (!hostvk::resize(w, h, swapchainToo, &why)) return luaL_error(L, "resize: %s", why.c_str());
  return 0;
}

// swapchain_format(name): the Vulkan game re-creates its window's swapchain
// in "unorm" (B8G8R8A8_UNORM) or "srgb" (B8G8R8A8_SRGB), and fills its
// swap-data record only once the creation returned.
int host_swapchain_format(lua_State* L) {
  requireWindow(L);
  static const char* const names[] = {"unorm", "srgb", nullptr};
  static const int formats[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_SRGB};
  int format = formats[luaL_checkoption(L, 1, nullptr, names)];
  std::string why;
  if (!hostvk::setFormat(format, &why)) return luaL_error(L, "swapchain format: %s", why.c_str());
  return 0;
}

// second_window([shared]): the Vulkan game opens a second view with its
// own swapchain, presented on its own or, with shared, in the same present
// call as the main window.
int host_second_window(lua_State* L) {
  requireWindow(L);
  std::string why;
  if (!hostvk::openSecondWindow(lua_toboolean(L, 1), &why)) return luaL_error(L, "second window: %s", why.c_str());
  return 0;
}

// present_thread(on): the Vulkan game presents on a thread of its own, its
// UI pass building the next frame meanwhile.
int host_present_thread(lua_State* L) {
  requireWindow(L);
  hostvk::setThreaded(lua_toboolean(L, 1));
  return 0;
}

// during_present(fn): one frame of the Vulkan game; with its present
// thread on, fn runs as soon as that thread has entered its present call.
int host_during_present(lua_State* L) {
  requireWindow(L);
  luaL_checktype(L, 1, LUA_TFUNCTION);
  int status = LUA_OK;
  hostvk::frameThen(uiPass, [&] {
    lua_pushvalue(L, 1);
    status = lua_pcall(L, 0, 0, 0);
  });
  g_loop.counters.frames++;
  if (status != LUA_OK) return lua_error(L);
  return 0;
}

// minimise("destroy" | "keep"): the Vulkan game is minimised: it presents
// nothing and its context says 0 x 0; with "destroy" it destroys its
// swapchain and names none. restore(): back at its size, the swapchain made
// again where it was destroyed.
int host_minimise(lua_State* L) {
  requireWindow(L);
  static const char* const hows[] = {"destroy", "keep", nullptr};
  bool destroy = luaL_checkoption(L, 1, nullptr, hows) == 0;
  std::string why;
  if (!hostvk::minimise(destroy, &why)) return luaL_error(L, "minimise: %s", why.c_str());
  return 0;
}

int host_restore(lua_State* L) {
  requireWindow(L);
  std::string why;
  if (!hostvk::restore(&why)) return luaL_error(L, "restore: %s", why.c_str());
  return 0;
}

// swapchain_usage("transfer" | "draw"): the Vulkan game re-creates its
// swapchain with images made for transfers only (it clears into them), or
// for drawing too.
int host_swapchain_usage(lua_State* L) {
  requireWindow(L);
  static const char* const kinds[] = {"transfer", "draw", nullptr};
  bool transferOnly = luaL_checkoption(L, 1, nullptr, kinds) == 0;
  std::string why;
  if (!hostvk::setUsage(transferOnly, &why)) return luaL_error(L, "swapchain usage: %s", why.c_str());
  return 0;
}

// present_now(): the Vulkan game presents one more frame of its own, on its
// present thread when that is on, and waits for it; a render function may
// call it (with the present thread on).
int host_present_now(lua_State* L) {
  requireWindow(L);
  std::string why;
  if (!hostvk::presentNow(&why)) return luaL_error(L, "present_now: %s", why.c_str());
  return 0;
}

// submit_graphics(): the Vulkan game submits to its context's graphics
// queue on the calling thread.
int host_submit_graphics(lua_State* L) {
  requireWindow(L);
  hostvk::submitToGraphicsQueue();
  return 0;
}

// switch_device(): the Vulkan game moves to a new device under the same
// render context and fills its dispatch table again from it.
int host_switch_device(lua_State* L) {
  requireWindow(L);
  std::string why;
  if (!hostvk::switchDevice(&why)) return luaL_error(L, "switch_device: %s", why.c_str());
  return 0;
}

// vk_validation() -> the validation layer's error messages so far.
int host_vk_validation(lua_State* L) {
  const std::vector<std::string>& errors = hostvk::validationErrors();
  lua_createtable(L, int(errors.size()), 0);
  for (size_t i = 0; i < errors.size(); i++) {
    lua_pushstring(L, errors[i].c_str());
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

const luaL_Reg kWindowFunctions[] = {
    {"resize", host_resize},
    {"second_window", host_second_window},
    {"swapchain_format", host_swapchain_format},
    {"vk_validation", host_vk_validation},
    {"minimise", host_minimise},
    {"restore", host_restore},
    {"swapchain_usage", host_swapchain_usage},
    {"present_now", host_present_now},
    {"submit_graphics", host_submit_graphics},
    {"switch_device", host_switch_device},
    {"present_thread", host_present_thread},
    {"during_present", host_during_present},
    {"open_window", host_open_window},
    {"frame", host_frame},
    {"key", host_key},
    {"text", host_text},
    {"mouse_move", host_mouse_move},
    {"click", host_click},
    {"drag", host_drag},
    {"wheel", host_wheel},
    {"window_event", host_window_event},
    {"events", host_events},
    {"push_key", host_push_key},
    {"push_text", host_push_text},
    {"poll_elsewhere", host_poll_elsewhere},
    {"event_thread", host_event_thread},
    {"gl_live", host_gl_live},
    {"pixel", host_pixel},
    {"screenshot", host_screenshot},
    {"set_renderer", host_set_renderer},
    {"destroy_renderer", host_destroy_renderer},
    {"replace_gl_context", host_replace_gl_context},
    {"gl_objects", host_gl_objects},
    {"quit", host_quit},
    {"peek", host_peek},
    {"counters", host_counters},
    {"glcontext_getter", host_glcontext_getter},
    {"grab_mouse", host_grab_mouse},
    {"gl_current", host_gl_current},
    {"mouse_grabbed", host_mouse_grabbed},
    {"vulkan_context", host_vulkan_context},
    {nullptr, nullptr},
};

// Like the game, the stand-in has SDL running before any script runs (its
// event subsystem; the window comes with host.open_window()). With
// "--set sdl=none" it has not, as a host that never started SDL. SDL keeps
// its hands off SIGTERM and SIGINT: they end the stand-in as any program
// (SDL would only queue a quit event, which a script that hangs never reads).
void prepareWindow() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  const char* sdl = hostSetting("sdl");
  if (!(sdl && std::string(sdl) == "none") && SDL_Init(SDL_INIT_EVENTS) != 0)
    fprintf(stderr, "testhost: SDL_Init: %s\n", SDL_GetError());
  void* manager = &g_toolTipManager;
  memcpy(g_core.bytes + 0x268, &manager, sizeof manager);
}

HostExtension g_windowExtension(kWindowFunctions, prepareWindow);

}  // namespace

// ---- what the planted sites call --------------------------------------------------------

extern "C" {
__attribute__((noinline)) HostGLContext* host_GetGLContextImpl() {
  g_lastGetter = "SetRelativeMouseMode";
  return g_loop.window ? &g_glctx : nullptr;
}

__attribute__((noinline)) HostGLContext* host_GetGLContextImpl_ui() {
  g_lastGetter = "SummerUpdate";
  return g_loop.window ? &g_glctx : nullptr;
}

__attribute__((noinline)) void host_CToolTipManager_Render(void* manager, void* render) {
  if (manager == &g_toolTipManager && render == &g_uiRender) g_loop.counters.tooltipRenders++;
}

__attribute__((noinline)) void host_ui_after_tooltips(void*) {}

__attribute__((noinline)) void* host_SDLQuitWrapper(void* app, void*) {
  g_loop.counters.quitWrapperCalls++;
  return app;
}
}

void* OpenGLRenderContext::destroy(uint8_t) {
  g_loop.counters.destroyedOpenGL++;
  return this;
}

void* VulkanRenderContext::destroy(uint8_t) {
  g_loop.counters.destroyedVulkan++;
  return this;
}

void* SoftwareRenderContext::destroy(uint8_t) {
  g_loop.counters.destroyedOther++;
  return this;
}

VulkanRenderContext::VulkanRenderContext() : fields{} {
  put<uint32_t>(48, kWidth);
  put<uint32_t>(52, kHeight);
  // No instance or device until the Vulkan game makes them: a renderer
  // must not start on this context (the other fields are marks the
  // wrapper's tests read back).
  put<uint64_t>(80, 0);                       // VkInstance
  put<uint64_t>(96, 0);                       // VkDevice
  put<uint64_t>(104, 0x1100000000000104ull);  // VkPhysicalDevice
  put<uint32_t>(216, 3);                      // graphics queue family
  put<uint32_t>(224, 5);                      // present queue family
  put<uint64_t>(232, 0x1100000000000232ull);  // graphics VkQueue
  put<uint64_t>(240, 0x1100000000000240ull);  // present VkQueue
  put<uint64_t>(432, 0x1100000000000432ull);  // VkSwapchainKHR
  put<HostSwapData*>(1784, &g_swapData);
  g_swapData.format = 44;      // VK_FORMAT_B8G8R8A8_UNORM
  g_swapData.colorSpace = 0;   // VK_COLOR_SPACE_SRGB_NONLINEAR_KHR
}
