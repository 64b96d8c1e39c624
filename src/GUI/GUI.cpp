// The overlay's driver: it creates the Dear ImGui context and font when
// scripts call doPatches, wires the overlay into the host (render-context
// destructors, the SDL_PollEvent import slot, the tool-tip render call of
// the UI render pass, the SDL quit wrapper), runs one frame per host UI
// frame, filters SDL events and tears the back ends down before the host
// destroys what they draw with.
#include "GUI.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#ifndef _WIN32
#include <dlfcn.h>
#else
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "BlockSearch.h"
#include "FragmentSearcher.h"
#include "GUI/Console.h"
#include "GUI/GUIBridge.h"
#include "GUI/GUIVulkan.h"
#include "GUI/ZelvixVulkanRender.h"
#include "GUI/ZelvixMenu.h"
#include "MemoryTool.h"
#include "ModList.h"
#include "VXR2/UserProfile.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "imgui_internal.h"
#include "platform.h"

int GUI_InitStage = 0;
bool show_menu = true;
int GUI_RenderMode = 1;
float GUI_ScaleFactor = 1.0f;
bool GUI_Setup_Done = false;
int glewInitDone = 0;
SDL_Window* currentSDLWindow = nullptr;
ImFont* Font1_LowRes = nullptr;
static ImVector<ImWchar> FontRanges;

GLContextImpl* (*GetOpenGLContext)() = nullptr;
RenderContextImplVtable* OpenGLRenderContext_vtable = nullptr;
RenderContextImplVtable* VulkanRenderContext_vtable = nullptr;
void* (*OpenGLRenderContext_DestructorOrg)(void*, uint8_t) = nullptr;
void* (*VulkanRenderContext_DestructorHookOrg)(void*, uint8_t) = nullptr;
void (*CToolTipManager_RenderPtr)(void*, void*) = nullptr;
void* (*SDLQuitCallWrapper)(void*, void*) = nullptr;

#ifndef _WIN32
// clang-format off
FRAGMENT_RECORD(fragCode_GetGLContextImpl_inSetRelativeMouseMode,
  {FRAGMENT_OP_SEARCH, 20, "\x48\x8b\x40\x38\x49\x8b\xbe\xf0\x04\x00\x00\x31\xf6\x48\x89\x85\x40\xf2\xff\xff"},
  {FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &GetOpenGLContext},
  {FRAGMENT_OP_RETURN, 0, nullptr});

FRAGMENT_RECORD(fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux,
  {FRAGMENT_OP_SEARCH, 20, "\x48\x8b\x70\x38\x48\x8d\x85\x20\xff\xff\xff\x48\x89\xc7\x48\x8b\x06\xff\x50\x30"},
  {FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &GetOpenGLContext},
  {FRAGMENT_OP_RETURN, 0, nullptr});

FRAGMENT_RECORD(fragCode_SDL_PollEvent,
  {FRAGMENT_OP_SEARCH, 8, "\x8b\x45\x90\x3d\x03\x03\x00\x00"},
  {FRAGMENT_OP_FROMFIRSTHIT, -9, nullptr},
  {FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
  {FRAGMENT_OP_REPLACEJMPTARGETVAR, 0, reinterpret_cast<const void*>(&processEvents)},
  {FRAGMENT_OP_RETURN, 0, nullptr});

FRAGMENT_RECORD(fragCode_UI_CCore_Render_CallToolTipManager,
  {FRAGMENT_OP_SEARCH, 10, "\x48\x8b\xbb\x68\x02\x00\x00\x4c\x89\xe6"},
  {FRAGMENT_OP_SETREG, 1, nullptr},
  {FRAGMENT_OP_SKIP, 5, nullptr},
  {FRAGMENT_OP_COMPARE, 3, "\x48\x8b\xbb"},
  {FRAGMENT_OP_GETREG, 1, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &CToolTipManager_RenderPtr},
  {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&UI_CCore_Render_CallToolTipManager)},
  {FRAGMENT_OP_RETURN, 0, nullptr});

FRAGMENT_RECORD(fragCode_SDLQuitCallWrapper,
  {FRAGMENT_OP_SEARCH, 17, "\x48\xc7\x43\x28\x00\x00\x00\x00\xc6\x43\x20\x00\x48\x83\xc4\x08\x5b"},
  {FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &SDLQuitCallWrapper},
  {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&SDLQuitCallWrapper_Hook)},
  {FRAGMENT_OP_RETURN, 0, nullptr});
// clang-format on
#else  // _WIN32
// clang-format off
FRAGMENT_RECORD(fragCode_GetGLContextImpl_inSetRelativeMouseMode,
  {FRAGMENT_OP_SEARCH, 17, "\x44\x8b\x83\xbc\x01\x00\x00\x48\x8b\xc8\x8b\x93\xb8\x01\x00\x00\xe8"},
  {FRAGMENT_OP_FROMFIRSTHIT, -5, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &GetOpenGLContext},
  {FRAGMENT_OP_RETURN, 0, nullptr});

// The host's check of its window pointer, then within a few bytes the load
// of the event buffer's address into the first argument and the call of
// SDL_PollEvent through the host's import stub.
FRAGMENT_RECORD(fragCode_SDL_PollEvent,
  {FRAGMENT_OP_SEARCH, 10, "\x48\x83\xb9\x18\x02\x00\x00\x00\x0f\x84"},
  {FRAGMENT_OP_LIMITSEARCH, 12, nullptr},
  {FRAGMENT_OP_SEARCH, 3, "\x48\x8d\x4d"},
  {FRAGMENT_OP_SKIP, 1, nullptr},
  {FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
  {FRAGMENT_OP_REPLACEJMPTARGETVAR, 0, reinterpret_cast<const void*>(&processEvents)},
  {FRAGMENT_OP_RETURN, 0, nullptr});

// Later host builds keep the event buffer further down their frame.
FRAGMENT_RECORD(fragCode_SDL_PollEventSummer,
  {FRAGMENT_OP_SEARCH, 10, "\x48\x83\xb9\x18\x02\x00\x00\x00\x0f\x84"},
  {FRAGMENT_OP_LIMITSEARCH, 18, nullptr},
  {FRAGMENT_OP_SEARCH, 6, "\x48\x8d\x8d\xb0\x00\x00"},
  {FRAGMENT_OP_SKIP, 1, nullptr},
  {FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
  {FRAGMENT_OP_REPLACEJMPTARGETVAR, 0, reinterpret_cast<const void*>(&processEvents)},
  {FRAGMENT_OP_RETURN, 0, nullptr});

FRAGMENT_RECORD(fragCode_UI_CCore_Render_CallToolTipManager,
  {FRAGMENT_OP_SEARCH, 10, "\x49\x8b\xd4\x49\x8b\x8f\xa0\x01\x00\x00"},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &CToolTipManager_RenderPtr},
  {FRAGMENT_OP_REPLACECALL, 0, reinterpret_cast<const void*>(&UI_CCore_Render_CallToolTipManager)},
  {FRAGMENT_OP_RETURN, 0, nullptr});

// The wrapper is reached by a tail jump here, not by a call.
FRAGMENT_RECORD(fragCode_SDLQuitCallWrapper,
  {FRAGMENT_OP_SEARCH, 10, "\x33\xd2\x48\x8b\xc8\x48\x83\xc4\x38\xe9"},
  {FRAGMENT_OP_SKIP, -1, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &SDLQuitCallWrapper},
  {FRAGMENT_OP_REPLACEJMP, 0, reinterpret_cast<const void*>(&SDLQuitCallWrapper_Hook)},
  {FRAGMENT_OP_RETURN, 0, nullptr});
// clang-format on
#endif  // _WIN32

// Extra glyphs of the overlay font: arrows, circled and dingbat numbers.
static const ImWchar Symbols[] = {0x2190, 0x2199, 0x2460, 0x2473, 0x24EA, 0x24F4,
                                  0x24FF, 0x24FF, 0x2776, 0x277F, 0};

void ZelvixImGuiAssertFailed(const char* expr, const char* file, int line) {
  const char* base = strrchr(file, '/');
  msglog(4, "ImGui assertion failed: %s (%s:%d)", expr, base ? base + 1 : file, line);
}

// ---- back ends -------------------------------------------------------------------

bool GUI_PlatformBackendRunning() {
  return ImGui::GetCurrentContext() && ImGui::GetIO().BackendPlatformUserData != nullptr;
}

bool GUI_RendererBackendRunning() {
  return ImGui::GetCurrentContext() && ImGui::GetIO().BackendRendererUserData != nullptr;
}

// SDL's number of the window the back ends last started on (0 for none).
static uint32_t g_windowID = 0;

// The renderer whose back end was started last (0 while none runs).
// Shuts down the back ends that actually run: Dear ImGui dereferences null
// when asked to shut down one that does not.
static int g_runningRenderer = kRendererUnknown;

static void shutdownRunningBackends() {
  g_runningRenderer = kRendererUnknown;
  if (GUI_PlatformBackendRunning()) {
    ImGui_ImplSDL2_Shutdown();
    // The SDL2 back end leaves its clipboard functions behind, and they
    // read its data, which is gone now: a script's clipboard call would
    // follow them.
    ImGuiIO& io = ImGui::GetIO();
    io.GetClipboardTextFn = nullptr;
    io.SetClipboardTextFn = nullptr;
  }
  if (GUI_RendererBackendRunning()) ImGui_ImplOpenGL3_Shutdown();
}

// The library's own SDL_PollEvent. The host's import slot points at the
// filter, and a host that takes the function's address would hand the
// module its own (patched) entry too: ask the library itself.
using PollEventFn = int (*)(SDL_Event*);
static PollEventFn realPollEvent() {
  static PollEventFn fn = [] {
    PollEventFn found = nullptr;
#ifndef _WIN32
    if (void* lib = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
      found = reinterpret_cast<PollEventFn>(dlsym(lib, "SDL_PollEvent"));
      dlclose(lib);
    }
#else
    if (HMODULE lib = GetModuleHandleW(L"SDL2.dll"))
      found = reinterpret_cast<PollEventFn>(reinterpret_cast<void*>(GetProcAddress(lib, "SDL_PollEvent")));
#endif
    if (!found) msglog(4, "processEvents: SDL_PollEvent not found in libSDL2");
    return found;
  }();
  return fn;
}

static int pollReal(SDL_Event* event) {
  PollEventFn fn = realPollEvent();
  return fn ? fn(event) : 0;
}

// ---- set-up ----------------------------------------------------------------------

void GUI_SetupFont() {
  ImGuiIO& io = ImGui::GetIO();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesCyrillic());
  builder.AddRanges(Symbols);

  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 2;
  config.PixelSnapH = true;
  config.GlyphOffset.y = -1.0f;

  std::string code = "unknown";
  if (UserProfile* profile = GetUserProfile()) code = UserProfile_GetLanguageCodeShort(profile);
  const char* file = "res/fonts/Lato2OFL/Lato-Regular.ttf";
  if (code == "ja") {
    builder.AddRanges(io.Fonts->GetGlyphRangesJapanese());
    file = "res/fonts/Noto/NotoSansCJKjp-Regular.otf";
  } else if (code == "ko") {
    builder.AddRanges(io.Fonts->GetGlyphRangesKorean());
    file = "res/fonts/Noto/NotoSansCJKkr-Regular.otf";
  } else if (code == "zh_TW") {
    builder.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    file = "res/fonts/Noto/NotoSansCJKtc-Regular.otf";
  } else if (code == "zh_CN") {
    builder.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
    file = "res/fonts/Noto/NotoSansCJKsc-Regular.otf";
  }
  msglog(99, "Userprofile langcode_str: %s, fontname %s", code.c_str(), file);

  FontRanges.clear();
  builder.BuildRanges(&FontRanges);
  config.GlyphRanges = FontRanges.Data;
  // Only a file that opens is handed to the atlas; without one the overlay
  // draws with Dear ImGui's built-in font.
  if (FILE* f = fopen(file, "rb")) {
    fclose(f);
    Font1_LowRes = io.Fonts->AddFontFromFileTTF(file, 14.0f, &config);
  }
  if (!Font1_LowRes) {
    msglog(10, "GUI_SetupFont: cannot load %s, using the built-in font", file);
    io.Fonts->AddFontDefault();
  }
}

// Steps shared by both hosts: the guard, SDL, the Dear ImGui context and
// the font. 0 = go on, 1 = failed, 2 = nothing to do.
static int setupContext() {
  if (GUI_Setup_Done || GUI_RenderMode == 2) return 2;
  GUI_Setup_Done = true;

  if (SDL_WasInit(0) == 0) {
    msglog(4, "SDL_WasInit failed");
    return 1;
  }

  if (!IMGUI_CHECKVERSION()) {
    msglog(4, "Dear ImGui version or data layout differs from " IMGUI_VERSION);
    return 1;
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.IniFilename = nullptr;

  msglog(99, "GUI_SetupFont");
  GUI_SetupFont();
  msglog(99, "GUI_SetupFont done");
  if (Font1_LowRes) io.FontDefault = Font1_LowRes;
  return 0;
}

// The last steps of both hosts: the Vulkan objects, the console, the stage.
static int setupFinish() {
  msglog(99, "GUIVulkan_Setup");
  if (GUIVulkan_Setup() != 0) return 1;

  msglog(99, "Console::createInstance");
  Console::createInstance();
  msglog(99, "Console::createInstance done");

  GUI_InitStage = 2;
  return 0;
}

#ifndef _WIN32
int GUI_Setup() {
  if (int r = setupContext()) return r == 2 ? 0 : 1;

  if (FragmentRunCodeX(&fragCode_GetGLContextImpl_inSetRelativeMouseMode) &&
      FragmentRunCodeX(&fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux)) {
    msglog(4, "Can't find GetGLContextImpl_inSetRelativeMouseMode neither GetGLContextImpl_inCGameUI_SummerUpdate");
    return 1;
  }

  FragmentSearcher* searcher = FragmentSearcher::instance();
  void* vtable = nullptr;
  if (searcher->findVTableLinuxByName("19OpenGLRenderContext", &vtable) || !vtable) {
    msglog(4, "Can't find OpenGLRenderContext_vtable");
    return 1;
  }
  OpenGLRenderContext_vtable = static_cast<RenderContextImplVtable*>(vtable);
  {
    HostCodeWrite write;
    OpenGLRenderContext_DestructorOrg = OpenGLRenderContext_vtable->Destructor;
    OpenGLRenderContext_vtable->Destructor = &OpenGLRenderContext_DestructorHook;

    vtable = nullptr;
    if (searcher->findVTableLinuxByName("19VulkanRenderContext", &vtable) || !vtable) return 1;
    VulkanRenderContext_vtable = static_cast<RenderContextImplVtable*>(vtable);
    VulkanRenderContext_DestructorHookOrg = VulkanRenderContext_vtable->Destructor;
    VulkanRenderContext_vtable->Destructor = &VulkanRenderContext_DestructorHook;
  }

  if (FragmentRunCodeX(&fragCode_SDL_PollEvent)) {
    msglog(4, "Can't find call to SDL_PollEvent");
    return 1;
  }
  if (FragmentRunCodeX(&fragCode_UI_CCore_Render_CallToolTipManager)) {
    msglog(4, "Can't find UI::CCore::Render call to CToolTipManager");
    return 1;
  }
  if (FragmentRunCodeX(&fragCode_SDLQuitCallWrapper)) {
    msglog(4, "Can't find SDLQuitCallWrapper");
    return 1;
  }
  return setupFinish();
}
#else   // _WIN32
int GUI_Setup() {
  if (int r = setupContext()) return r == 2 ? 0 : 1;

  if (FragmentRunCodeX(&fragCode_GetGLContextImpl_inSetRelativeMouseMode)) {
    msglog(4, "Can't find GetGLContextImpl_inSetRelativeMouseMode");
    return 1;
  }

  // Both tables are looked up before anything is written into the host: a
  // host without either class keeps its tables as they are.
  FragmentSearcher* searcher = FragmentSearcher::instance();
  void* opengl = nullptr;
  if (searcher->findVTableWinByName(".?AVOpenGLRenderContext@@", &opengl) || !opengl) return 1;
  void* vulkan = nullptr;
  if (searcher->findVTableWinByName(".?AVVulkanRenderContext@@", &vulkan) || !vulkan) return 1;
  OpenGLRenderContext_vtable = static_cast<RenderContextImplVtable*>(opengl);
  VulkanRenderContext_vtable = static_cast<RenderContextImplVtable*>(vulkan);

  {
    HostCodeWrite write;
    OpenGLRenderContext_DestructorOrg = OpenGLRenderContext_vtable->Destructor;
    OpenGLRenderContext_vtable->Destructor = &OpenGLRenderContext_DestructorHook;
    VulkanRenderContext_DestructorHookOrg = VulkanRenderContext_vtable->Destructor;
    VulkanRenderContext_vtable->Destructor = &VulkanRenderContext_DestructorHook;
  }

  if (FragmentRunCodeX(&fragCode_SDL_PollEvent) && FragmentRunCodeX(&fragCode_SDL_PollEventSummer)) {
    msglog(4, "Can't find call to SDL_PollEventSummer");
    return 1;
  }
  if (FragmentRunCodeX(&fragCode_UI_CCore_Render_CallToolTipManager)) {
    msglog(4, "Can't find UI::CCore::Render call to CToolTipManager");
    return 1;
  }
  if (FragmentRunCodeX(&fragCode_SDLQuitCallWrapper)) {
    msglog(4, "Can't find SDLQuitCallWrapper");
    return 1;
  }
  return setupFinish();
}
#endif  // _WIN32

// ---- frame -------------------------------------------------------------------------

int GUI_DetectRendererType(GLContextImpl* ctx) {
  RenderContextImplVtable* vtable = ctx->m_renderer->vtable;
  if (vtable == OpenGLRenderContext_vtable) return kRendererOpenGL;
  if (vtable == VulkanRenderContext_vtable) return kRendererVulkan;
  return kRendererUnknown;
}

int GUI_Render_InitOpenGL(GLContextImpl* ctx) {
  if (glewInitDone >= 99) {
    GUI_InitStage = 99;
    return 1;
  }
  if (glewInitDone == 0) {
    glewExperimental = GL_TRUE;  // core-profile contexts list no extensions the old way
    if (glewInit() != GLEW_OK) {
      msglog(4, "glewInit failed");
      glewInitDone = 99;
      GUI_InitStage = 99;
      return 1;
    }
    glewInitDone = 1;
  }
  ImGui_ImplOpenGL3_Init();
  ImGui_ImplSDL2_InitForOpenGL(ctx->sdlwindow, nullptr);
  ImGui::StyleColorsDark();
  return 0;
}

// The step of the frame that runs, for the log line of an exception.
static const char* g_frameStep = "GUI_Render";

// ---- requests made while a frame is drawn ----
// Script code runs inside the frame: render and mod-list callbacks, lines
// typed into the console, and every finaliser that an allocation of theirs
// may run. What such code asks of the overlay itself, a teardown (check())
// or a new UI scale, would take the back ends or the style away from the
// frame that called it, which goes on drawing with them: it is kept, and
// done once the frame has ended.
static std::atomic<bool> g_frameRunning{false};
static std::atomic<bool> g_teardownAsked{false};
static std::atomic<bool> g_scaleAsked{false};

static void applyScale(float value);

// Done between frames; a request from another thread that comes too late
// for one frame's end is done before the next frame begins.
static void runFrameRequests() {
  if (g_teardownAsked.exchange(false)) GUI_Teardown();
  if (g_scaleAsked.exchange(false)) applyScale(GUI_ScaleFactor);
}

void GUI_RequestTeardown() {
  if (g_frameRunning.load()) {
    g_teardownAsked.store(true);
    return;
  }
  GUI_Teardown();
}

void GUI_Render() {
  if (GUI_InitStage > 90) return;
  if (!GetOpenGLContext) return;
  GLContextImpl* ctx = GetOpenGLContext();
  if (!ctx || !ctx->sdlwindow || !ctx->m_renderer) return;

  int type = GUI_DetectRendererType(ctx);
  if (GUI_InitStage <= 2) {
    g_frameStep = "start back end";
    int result = 1;
    if (type == kRendererOpenGL) {
      result = GUI_Render_InitOpenGL(ctx);
    } else if (type == kRendererVulkan) {
      ImGui_ImplSDL2_InitForVulkan(ctx->sdlwindow);
      result = GUI_Render_InitVulkan(ctx);
      // A renderer that did not start leaves nothing running behind it.
      if (result != 0) shutdownRunningBackends();
    } else {
      GUI_InitStage = 99;
      return;
    }
    if (result != 0) {
      GUI_InitStage = 99;
      return;
    }
    GUI_InitStage = 3;
    currentSDLWindow = ctx->sdlwindow;
    g_windowID = SDL_GetWindowID(ctx->sdlwindow);
    g_runningRenderer = type;
  }

  const bool openGL = GUI_RendererBackendRunning();
  g_frameStep = "new frame";
  if (openGL) ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  g_frameStep = "ZelvixMenu_Render";
  ZelvixMenu_Render();
  g_frameStep = "GUIBridge_Render";
  GUIBridge_Render();
  g_frameStep = "Console";
  if (Console* console = Console::getInstance())
    if (console->is_open) console->Render();
  g_frameStep = "ModListHandling";
  ModListHandling();
  g_frameStep = "render";
  ImGui::EndFrame();
  ImGui::Render();
  // The host may still have torn the back ends down from inside the frame
  // (its render context destroyed by script code that drives it): draw only
  // with what runs now.
  if (openGL && GUI_RendererBackendRunning())
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  else if (g_runningRenderer == kRendererVulkan)
    GUIVulkan_FrameEnded(ImGui::GetDrawData());  // drawn when the host presents
  g_frameStep = "GUI_Render";
}

// A frame that an exception left open is ended, so that the next one can
// begin: Dear ImGui would otherwise refuse every later frame.
static void endAbandonedFrame() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !g->WithinFrameScope) return;
  ImGui::ErrorCheckEndFrameRecover(nullptr, nullptr);
  ImGui::EndFrame();
}

void UI_CCore_Render_CallToolTipManager(void* toolTipManager, void* uiRender) {
  CToolTipManager_RenderPtr(toolTipManager, uiRender);
  // The host's UI pass reached again from inside the overlay's frame (script
  // code that drives the host) draws no frame inside the frame.
  if (g_frameRunning.load()) return;
  runFrameRequests();
  g_frameRunning.store(true);
  try {
    GUI_Render();
  } catch (const std::exception& e) {
    msglog(4, "Exception in Zelvix2 GUI_Render in %s : %s", g_frameStep, e.what());
    endAbandonedFrame();
  } catch (...) {
    msglog(4, "Exception in Zelvix2 GUI_Render");
    endAbandonedFrame();
  }
  g_frameStep = "GUI_Render";
  g_frameRunning.store(false);
  runFrameRequests();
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

int processEvents(SDL_Event* event) {
  // A null event asks SDL whether one is queued, without taking it.
  if (!event || GUI_InitStage != 3) return pollReal(event);
  for (;;) {
    if (!pollReal(event)) return 0;
    bool handled = ImGui_ImplSDL2_ProcessEvent(event) && swallowableEvent(event->type);
    // The Vulkan overlay is drawn only with the menu shown: its windows are
    // invisible otherwise and must not take the host's input.
    if (handled && g_runningRenderer == kRendererVulkan && !show_menu) handled = false;
    if (handled) {
      const ImGuiIO& io = ImGui::GetIO();
      if (io.WantCaptureKeyboard || io.WantCaptureMouse || io.WantTextInput) continue;
    }
    if (event->type == SDL_KEYUP && event->key.keysym.scancode == SDL_SCANCODE_C &&
        (SDL_GetModState() & KMOD_RALT)) {
      show_menu = !show_menu;
      continue;
    }
    return 1;
  }
}

// ---- teardown ------------------------------------------------------------------------

void GUI_Teardown() {
  if (GUI_InitStage <= 1) return;
  if (GUI_InitStage > 90) {
    shutdownRunningBackends();
    GUI_InitStage = 2;
    return;
  }
  GLContextImpl* ctx = GetOpenGLContext ? GetOpenGLContext() : nullptr;
  if (!ctx || !ctx->m_renderer) return;
  int type = GUI_DetectRendererType(ctx);
  if (type == kRendererOpenGL) {
    shutdownRunningBackends();
    GUI_InitStage = 2;
  } else if (type == kRendererVulkan) {
    GUIVulkan_Destroy();
    shutdownRunningBackends();
    GUI_InitStage = 2;
  }
}

void* OpenGLRenderContext_DestructorHook(void* memptr, uint8_t flag) {
  msglog(99, "OpenGLRenderContext_DestructorHook: %p", static_cast<void*>(OpenGLRenderContext_vtable));
  GUI_Teardown();
  return OpenGLRenderContext_DestructorOrg(memptr, flag);
}

void* VulkanRenderContext_DestructorHook(void* memptr, uint8_t flag) {
  msglog(99, "VulkanRenderContext_DestructorHook: %p", static_cast<void*>(VulkanRenderContext_vtable));
  GUIVulkan_Destroy();
  GUI_Teardown();
  return VulkanRenderContext_DestructorHookOrg(memptr, flag);
}

void* SDLQuitCallWrapper_Hook(void* a1, void* a2) {
  GUI_Teardown();
  return SDLQuitCallWrapper(a1, a2);
}

// ---- scale, render mode, mouse ---------------------------------------------------------

void GUI_SetScale(float value) {
  if (GUI_InitStage < 1 || GUI_InitStage > 90) return;
  if (!std::isfinite(value)) {
    msglog(10, "GUI_SetScale: ignoring %f", value);
    return;
  }
  value = std::min(value, kMaxUIScale);
  GUI_ScaleFactor = value;
  if (g_frameRunning.load())
    g_scaleAsked.store(true);
  else
    applyScale(value);
}

static void applyScale(float value) {
  if (!ImGui::GetCurrentContext()) return;
  float s = value < 0.1f ? 1.0f : value;
  if (Font1_LowRes) {
    ImGui::GetIO().FontDefault = Font1_LowRes;
    Font1_LowRes->Scale = s;
  }
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.ScaleAllSizes(s);
  ImGui::GetStyle() = style;
}

float GUI_Scale(float v) { return v * GUI_ScaleFactor; }

ImVec2 GUI_Scale(ImVec2 v) { return v; }

void GUI_SetRenderMode(int setting) { GUI_RenderMode = setting == 2 ? 2 : 1; }

static void releaseMouse(SDL_Window* window) {
  SDL_SetWindowGrab(window, SDL_FALSE);
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_ShowCursor(SDL_ENABLE);
  SDL_CaptureMouse(SDL_FALSE);
}

// Scripts call this at any time: before the host has a window SDL runs
// without its video part, whose functions then read a device that does not
// exist; and the window the overlay last started on may be gone, so it is
// looked up among SDL's own windows by its number instead of being used.
void GUI_UngrabMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (SDL_Window* grabbed = SDL_GetGrabbedWindow()) releaseMouse(grabbed);
  if (g_windowID == 0) return;
  if (SDL_Window* window = SDL_GetWindowFromID(g_windowID)) releaseMouse(window);
}

// ---- small widgets ---------------------------------------------------------------------

namespace ImGuiAddon {

bool SmallCheckbox(const char* label, bool* v) {
  ImGuiStyle& style = ImGui::GetStyle();
  float saved = style.FramePadding.y;
  style.FramePadding.y = 0.0f;
  bool pressed = ImGui::Checkbox(label, v);
  style.FramePadding.y = saved;
  return pressed;
}

void ToggleButton(const char* str_id, bool* v) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  float height = ImGui::GetFrameHeight();
  float width = height * 1.55f;
  float radius = height * 0.50f;

  ImGui::InvisibleButton(str_id, ImVec2(width, height));
  if (ImGui::IsItemClicked()) *v = !*v;

  float t = *v ? 1.0f : 0.0f;
  ImGuiContext& g = *GImGui;
  const float kAnimSpeed = 0.08f;
  if (g.LastActiveId == g.CurrentWindow->GetID(str_id)) {
    float t_anim = ImSaturate(g.LastActiveIdTimer / kAnimSpeed);
    t = *v ? t_anim : 1.0f - t_anim;
  }
  ImU32 col_bg = ImGui::IsItemHovered()
                     ? ImGui::GetColorU32(ImLerp(ImVec4(0.78f, 0.78f, 0.78f, 1.0f), ImVec4(0.64f, 0.83f, 0.34f, 1.0f), t))
                     : ImGui::GetColorU32(ImLerp(ImVec4(0.85f, 0.85f, 0.85f, 1.0f), ImVec4(0.56f, 0.83f, 0.26f, 1.0f), t));
  draw_list->AddRectFilled(p, ImVec2(p.x + width, p.y + height), col_bg, height * 0.5f);
  draw_list->AddCircleFilled(ImVec2(p.x + radius + t * (width - radius * 2.0f), p.y + radius), radius - 1.5f,
                             IM_COL32(255, 255, 255, 255));
}

}  // namespace ImGuiAddon
