// The overlay's driver: set-up inside the host, one Dear ImGui frame per
// host UI frame, the SDL event filter, teardown, UI scale and render mode.
// The host interception (site records, set-up, the host-facing
// replacements) is GUIHost.cpp; the core (context, frame, teardown, scale)
// is GUI.cpp; the small widgets are GUIWidgets.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct SDL_Window;
union SDL_Event;
struct ImFont;
struct ImVec2;
struct FragmentCode;

// ---- host-mirror records (layout fixed by the host) ---------------------------
struct RenderContextImplVtable {
  void* (*Destructor)(void* memptr, uint8_t flag);  // slot 0
};

struct RenderContextImpl {
  RenderContextImplVtable* vtable;
};

struct GLContextImpl {
  char unknown[32];                // a host string object
  bool* m_initialized;             // 32
  SDL_Window* sdlwindow;           // 40
  void* unknown_48;                // 48
  RenderContextImpl* m_renderer;   // 56
};
static_assert(sizeof(GLContextImpl) == 64, "GLContextImpl is 64 bytes");
static_assert(offsetof(GLContextImpl, sdlwindow) == 40, "sdlwindow at 40");
static_assert(offsetof(GLContextImpl, m_renderer) == 56, "m_renderer at 56");

// Renderer types of GUI_DetectRendererType.
enum { kRendererUnknown = 0, kRendererOpenGL = 100, kRendererVulkan = 200 };

// ---- overlay state (process-wide) ----------------------------------------------------
// The core keeps its state in one struct (GUI.cpp); these names refer into it.
// The stage, the menu switch and the scale are read and written on any
// thread (the event filter, a present, script threads): atomic.
extern std::atomic<int>& GUI_InitStage;  // 0 not set up, 2 set up, 3 running, 99 start failed
extern std::atomic<bool>& show_menu;
extern int& GUI_RenderMode;                  // 2 = no overlay, else 1
extern std::atomic<float>& GUI_ScaleFactor;  // as last given to GUI_SetScale
extern bool& GUI_Setup_Done;
extern int& glewInitDone;  // 0 not loaded, 1 loaded, 99 failed
extern SDL_Window*& currentSDLWindow;
extern ImFont*& Font1_LowRes;

// The host's, as the site records find them.
extern GLContextImpl* (*GetOpenGLContext)();
extern RenderContextImplVtable* OpenGLRenderContext_vtable;
extern RenderContextImplVtable* VulkanRenderContext_vtable;
extern void* (*OpenGLRenderContext_DestructorOrg)(void*, uint8_t);
extern void* (*VulkanRenderContext_DestructorHookOrg)(void*, uint8_t);
extern void (*CToolTipManager_RenderPtr)(void*, void*);
extern void* (*SDLQuitCallWrapper)(void*, void*);

// Largest UI scale applied; larger values are clamped to it.
constexpr float kMaxUIScale = 4.0f;

extern FragmentCode fragCode_GetGLContextImpl_inSetRelativeMouseMode;
#ifndef _WIN32
extern FragmentCode fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux;
#endif
extern FragmentCode fragCode_SDL_PollEvent;
#ifdef _WIN32
extern FragmentCode fragCode_SDL_PollEventSummer;
#endif
extern FragmentCode fragCode_UI_CCore_Render_CallToolTipManager;
extern FragmentCode fragCode_SDLQuitCallWrapper;

extern "C" {
int GUI_Setup();
void GUI_Teardown();
// A teardown asked for by script code (check()): during a frame, whose back
// ends it would take away, it is done at the frame's end, by the thread
// that draws the frame, whichever thread asked.
void GUI_RequestTeardown();
void GUI_SetScale(float value);
float GUI_Scale(float v);
void GUI_SetRenderMode(int setting);
void GUI_UngrabMouse();
}
ImVec2 GUI_Scale(ImVec2 v);

// The steps of the set-up that are the core's: the guard, SDL, the Dear
// ImGui context and the font. 0 = go on, 1 = failed, 2 = nothing to do.
int GUI_CreateContext();
void GUI_SetupFont();
int GUI_DetectRendererType(GLContextImpl* ctx);
void GUI_Render();
// One host UI frame: the frame (not inside itself), an exception of it
// logged and the frame ended, and around it what was asked during frames.
void GUI_HostUIFrame();
// The console's part of each frame; the console sets it when it is made.
void GUI_SetConsoleFrame(void (*draw)());
int GUI_Render_InitOpenGL(GLContextImpl* ctx);

// Host-facing replacements, each with the signature of what it displaces.
int processEvents(SDL_Event* event);
void UI_CCore_Render_CallToolTipManager(void* toolTipManager, void* uiRender);
void* OpenGLRenderContext_DestructorHook(void* memptr, uint8_t flag);
void* VulkanRenderContext_DestructorHook(void* memptr, uint8_t flag);
void* SDLQuitCallWrapper_Hook(void* a1, void* a2);

// Which Dear ImGui back ends run right now.
bool GUI_PlatformBackendRunning();
bool GUI_RendererBackendRunning();

namespace ImGuiAddon {
bool SmallCheckbox(const char* label, bool* v);
void ToggleButton(const char* str_id, bool* v);
}  // namespace ImGuiAddon
