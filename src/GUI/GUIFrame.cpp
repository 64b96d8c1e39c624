// The overlay's frame: the back ends started on the first host UI frame,
// then one Dear ImGui frame per host UI frame drawing the menu, the
// scripts' windows, the console and the mod-list reports; and the teardown
// that the host's destructors, its quit and scripts ask for. Called by the
// host interception (GUIHost.cpp) and the module's check().
#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "GUI/GUIBridge.h"
#include "GUI/GUIData.h"
#include "GUI/GUIVulkan.h"
#include "GUI/ZelvixMenu.h"
#include "GUI/ZelvixVulkanRender.h"
#include "ModList.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "imgui_internal.h"
#include "platform.h"

static GUI_Data& data() { return GUI_GetData(); }

// ---- frame -------------------------------------------------------------------------

int GUI_DetectRendererType(GLContextImpl* ctx) {
  RenderContextImplVtable* vtable = ctx->m_renderer->vtable;
  if (vtable == OpenGLRenderContext_vtable) return kRendererOpenGL;
  if (vtable == VulkanRenderContext_vtable) return kRendererVulkan;
  return kRendererUnknown;
}

int GUI_Render_InitOpenGL(GLContextImpl* ctx) {
  GUI_Data& g = data();
  if (g.glewInitDone >= 99) {
    g.initStage = 99;
    return 1;
  }
  if (g.glewInitDone == 0) {
    glewExperimental = GL_TRUE;  // core-profile contexts list no extensions the old way
    if (glewInit() != GLEW_OK) {
      msglog(4, "glewInit failed");
      g.glewInitDone = 99;
      g.initStage = 99;
      return 1;
    }
    g.glewInitDone = 1;
  }
  ImGui_ImplOpenGL3_Init();
  g.madeOn = SDL_GL_GetCurrentContext();
  ImGui_ImplSDL2_InitForOpenGL(ctx->sdlwindow, nullptr);
  ImGui::StyleColorsDark();
  return 0;
}

// ---- who has the overlay ----------------------------------------------------------------

// Takes the overlay for this thread when no thread has it; otherwise
// ask(g, mine) notes the request for the thread that has it (mine: this
// one), which does it before it gives the overlay back.
template <class Ask>
static GUI_Turn take(Ask ask) {
  GUI_Data& g = data();
  std::lock_guard<std::mutex> lock(g.turnLock);
  const std::thread::id self = std::this_thread::get_id();
  if (!g.taken) {
    g.taken = true;
    g.holder = self;
    return GUI_Turn::Taken;
  }
  const bool mine = g.holder == self;
  ask(g, mine);
  return mine ? GUI_Turn::Mine : GUI_Turn::Elsewhere;
}

static bool imguiWantsInput() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.WantCaptureKeyboard || io.WantCaptureMouse || io.WantTextInput;
}

static bool handOver(const GUI_PolledEvent& polled);

void GUI_GiveBack() {
  GUI_Data& g = data();
  std::deque<GUI_PolledEvent> events;
  std::vector<SDL_Event> forHost;
  for (;;) {
    bool teardown, handed, style, mouse;
    float value;
    {
      std::lock_guard<std::mutex> lock(g.turnLock);
      teardown = std::exchange(g.teardownAsked, false);
      handed = std::exchange(g.scaleHanded, false);
      style = std::exchange(g.scaleAsked, false);
      mouse = std::exchange(g.mouseAsked, false);
      value = g.handedScale;
      events.clear();
      events.swap(g.heldEvents);
      if (!teardown && !handed && !style && !mouse && events.empty()) {
        g.taken = false;
        return;
      }
    }
    if (teardown) GUI_Teardown();
    if (!events.empty()) {
      // Decided in the order polled, and queued for the host behind what
      // it has not polled yet.
      forHost.clear();
      size_t decided = 0;
      for (const GUI_PolledEvent& polled : events) {
        if (handOver(polled)) forHost.push_back(polled.event);
        if (!polled.hostHasIt) decided++;
      }
      std::lock_guard<std::mutex> lock(g.turnLock);
      g.hostEvents.insert(g.hostEvents.end(), forHost.begin(), forHost.end());
      g.undecided -= decided;
    }
    if (handed && GUI_StoreScale(value)) style = true;
    if (style) GUI_ApplyScale(g.scaleFactor);
    if (mouse) GUI_ReleaseMouse();
  }
}

GUI_Turn GUI_TakeForScale(float value) {
  return take([value](GUI_Data& g, bool mine) {
    if (mine) return;
    g.scaleHanded = true;
    g.handedScale = value;
  });
}

GUI_Turn GUI_TakeForMouse() {
  return take([](GUI_Data& g, bool mine) {
    if (!mine) g.mouseAsked = true;
  });
}

void GUI_AskStyleScale() {
  GUI_Data& g = data();
  std::lock_guard<std::mutex> lock(g.turnLock);
  g.scaleAsked = true;
}

// ---- input -------------------------------------------------------------------------

// Events that count as handled by the SDL2 back end. Dear ImGui 1.86 also
// reports window events as handled; those, mouse motion and button releases
// always belong to the host.
static bool swallowableEvent(uint32_t type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEWHEEL:
      return true;
    default:
      return false;
  }
}

// By the thread that has the overlay: Dear ImGui takes the event while its
// SDL2 back end runs; true when the host gets it too. The overlay keeps an
// event it counts as handled while it wants that input (the Vulkan overlay
// only with its menu shown, as its windows are invisible otherwise), but
// never the release of a key whose press the host got; and it keeps the
// menu toggle (right Alt + C, released) while it runs. An event the host
// has already is Dear ImGui's only.
static bool handOver(const GUI_PolledEvent& polled) {
  GUI_Data& g = data();
  const SDL_Event& event = polled.event;
  const bool running = GUI_PlatformBackendRunning();
  bool wants = false;
  if (running) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    wants = imguiWantsInput() && !(g.runningRenderer == kRendererVulkan && !g.showMenu);
  }
  if (polled.hostHasIt) return false;
  bool toHost = !(wants && swallowableEvent(event.type));
  if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
    const size_t key = size_t(event.key.keysym.scancode);
    if (key < g.hostKeys.size()) {
      if (event.type == SDL_KEYDOWN) {
        if (toHost) g.hostKeys.set(key);
      } else {
        toHost = toHost || g.hostKeys.test(key);
        g.hostKeys.reset(key);
      }
    }
  }
  if (running && toHost && event.type == SDL_KEYUP && event.key.keysym.scancode == SDL_SCANCODE_C &&
      (polled.mods & KMOD_RALT)) {
    g.showMenu = !g.showMenu;
    return false;
  }
  return toHost;
}

// The SDL2 back end takes the event at once when this thread has the
// overlay and no event polled before it waits. Otherwise the thread that
// has it (drawing a frame, tearing down or scaling) hands it over before it
// gives the overlay back, and the host gets it, unless the overlay keeps
// it, from its next poll: a host that polls on another thread than it
// draws on never waits for a frame, and every event reaches Dear ImGui or
// the host, each in the order polled. An event the overlay never keeps
// goes to the host at once when none waits before it.
bool GUI_InputEvent(const SDL_Event& event, uint16_t mods) {
  GUI_Data& g = data();
  GUI_PolledEvent polled{event, mods, false};
  bool held = false;
  const GUI_Turn turn = take([&](GUI_Data& g, bool mine) {
    if (mine && g.heldEvents.empty() && g.undecided == 0) return;
    polled.hostHasIt = !mine && !swallowableEvent(event.type) && g.undecided == 0 && g.hostEvents.empty();
    if (!polled.hostHasIt) g.undecided++;
    g.heldEvents.push_back(polled);
    held = true;
  });
  if (held) return polled.hostHasIt;
  bool toHost = handOver(polled);
  if (toHost) {
    // Events handed over for the host before this one come first.
    std::lock_guard<std::mutex> lock(g.turnLock);
    if (!g.hostEvents.empty()) {
      g.hostEvents.push_back(event);
      toHost = false;
    }
  }
  if (turn == GUI_Turn::Taken) GUI_GiveBack();
  return toHost;
}

bool GUI_NextHostEvent(SDL_Event* event) {
  GUI_Data& g = data();
  std::lock_guard<std::mutex> lock(g.turnLock);
  if (g.hostEvents.empty()) return false;
  *event = g.hostEvents.front();
  g.hostEvents.pop_front();
  return true;
}

bool GUI_HostEventWaiting() {
  GUI_Data& g = data();
  std::lock_guard<std::mutex> lock(g.turnLock);
  return !g.hostEvents.empty();
}

// ---- teardown requests ------------------------------------------------------------------

void GUI_RequestTeardown() {
  if (take([](GUI_Data& g, bool) { g.teardownAsked = true; }) != GUI_Turn::Taken) return;
  GUI_Teardown();
  GUI_GiveBack();
}

// The host's render context goes, or the host quits: with the overlay the
// back ends go now, also inside this thread's own frame (script code that
// drives the host), whose rest then draws with nothing; a thread that has
// the overlay lets them go before it gives it back. Nobody waits for the
// overlay: what the OpenGL3 back end made is deleted on its context
// whichever thread lets it go (GUI_ShutdownRunningBackends), and the
// Vulkan renderer has gone already (GUIVulkan_ContextEnds).
void GUI_HostTeardown() {
  switch (take([](GUI_Data& g, bool mine) {
    if (!mine) g.teardownAsked = true;
  })) {
    case GUI_Turn::Taken:
      GUI_Teardown();
      GUI_GiveBack();
      return;
    case GUI_Turn::Mine:
      GUI_Teardown();
      return;
    case GUI_Turn::Elsewhere:
      return;
  }
}

void GUI_Render() {
  GUI_Data& g = data();
  GUI_DeleteLeftGLObjects();
  if (g.initStage > 90) return;
  if (!GetOpenGLContext) return;
  GLContextImpl* ctx = GetOpenGLContext();
  if (!ctx || !ctx->sdlwindow || !ctx->m_renderer) return;

  int type = GUI_DetectRendererType(ctx);
  if (g.initStage <= 2) {
    g.frameStep = "start back end";
    int result = 1;
    if (type == kRendererOpenGL) {
      result = GUI_Render_InitOpenGL(ctx);
    } else if (type == kRendererVulkan) {
      ImGui_ImplSDL2_InitForVulkan(ctx->sdlwindow);
      result = GUI_Render_InitVulkan(ctx);
      // A renderer that did not start leaves nothing running behind it.
      if (result != 0) GUI_ShutdownRunningBackends();
    } else {
      g.initStage = 99;
      return;
    }
    if (result != 0) {
      g.initStage = 99;
      return;
    }
    g.initStage = 3;
    g.window = ctx->sdlwindow;
    g.windowID = SDL_GetWindowID(ctx->sdlwindow);
    g.runningRenderer = type;
  } else if (type == kRendererVulkan && g.runningRenderer == kRendererVulkan && GUIVulkan_FollowContext(ctx) != 0) {
    // The game moved its render context to another device and the
    // renderer could not start over there: as after a failed start.
    GUI_ShutdownRunningBackends();
    g.initStage = 99;
    return;
  }

  const bool openGL = GUI_RendererBackendRunning();
  g.frameStep = "new frame";
  if (openGL) {
    ImGui_ImplOpenGL3_NewFrame();
    GUI_MarkGLObjects();
  }
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  g.frameStep = "ZelvixMenu_Render";
  ZelvixMenu_Render();
  g.frameStep = "GUIBridge_Render";
  GUIBridge_Render();
  g.frameStep = "Console";
  if (g.consoleFrame) g.consoleFrame();
  g.frameStep = "ModListHandling";
  ModListHandling();
  g.frameStep = "render";
  ImGui::EndFrame();
  ImGui::Render();
  // The host may still have torn the back ends down from inside the frame
  // (its render context destroyed by script code that drives it): draw only
  // with what runs now.
  if (openGL && GUI_RendererBackendRunning())
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  else if (g.runningRenderer == kRendererVulkan)
    GUIVulkan_FrameEnded(ImGui::GetDrawData());  // drawn when the host presents
  g.frameStep = "GUI_Render";
}

// A frame that an exception left open is ended, so that the next one can
// begin: Dear ImGui would otherwise refuse every later frame.
static void endAbandonedFrame() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !g->WithinFrameScope) return;
  ImGui::ErrorCheckEndFrameRecover(nullptr, nullptr);
  ImGui::EndFrame();
}

void GUI_HostUIFrame() {
  GUI_Data& g = data();
  // The host's UI pass reached again from inside the overlay's frame (script
  // code that drives the host) draws no frame inside the frame; nor does one
  // that comes while another thread changes the overlay.
  if (take([](GUI_Data&, bool) {}) != GUI_Turn::Taken) return;
  try {
    GUI_Render();
  } catch (const std::exception& e) {
    msglog(4, "Exception in Zelvix2 GUI_Render in %s : %s", g.frameStep, e.what());
    endAbandonedFrame();
  } catch (...) {
    msglog(4, "Exception in Zelvix2 GUI_Render");
    endAbandonedFrame();
  }
  g.frameStep = "GUI_Render";
  GUI_GiveBack();
}

// ---- teardown ------------------------------------------------------------------------

void GUI_Teardown() {
  GUI_Data& g = data();
  if (g.initStage <= 1) return;
  if (g.initStage > 90) {
    GUI_ShutdownRunningBackends();
    g.initStage = 2;
    return;
  }
  // What runs is freed, whichever render context the host has current now:
  // it may have switched to another one, or have none, before it destroys
  // the one the overlay draws with or quits. Each part does nothing when
  // it does not run.
  GUIVulkan_Destroy();
  GUI_ShutdownRunningBackends();
  g.initStage = 2;
}

