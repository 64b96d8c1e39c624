// The overlay core: its state (GUIData.h), the Dear ImGui context and font,
// the back ends' shutdown, the UI scale, the render mode and the mouse. The
// names the rest of the module knows (GUI.h) refer into the state. It calls
// nothing of the overlay's: the frame (GUIFrame.cpp) and the host
// interception (GUIHost.cpp) call it.
#include "GUI/GUIData.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "VXR2/UserProfile.h"
#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"
#include "imgui_internal.h"
#include "platform.h"

// ---- state -------------------------------------------------------------------------

namespace {
// Never destroyed: the host may destroy its render context or quit at its
// exit, after the module's static objects have gone.
GUI_Data& g_data = *new GUI_Data;
GUI_Data& data() { return g_data; }
}  // namespace

GUI_Data& GUI_GetData() { return g_data; }

std::atomic<int>& GUI_InitStage = g_data.initStage;
std::atomic<bool>& show_menu = g_data.showMenu;
int& GUI_RenderMode = g_data.renderMode;
std::atomic<float>& GUI_ScaleFactor = g_data.scaleFactor;
bool& GUI_Setup_Done = g_data.setupDone;
int& glewInitDone = g_data.glewInitDone;
SDL_Window*& currentSDLWindow = g_data.window;
ImFont*& Font1_LowRes = g_data.font;

// The host's, found by the site records (GUIHost.cpp).
GLContextImpl* (*GetOpenGLContext)() = nullptr;
RenderContextImplVtable* OpenGLRenderContext_vtable = nullptr;
RenderContextImplVtable* VulkanRenderContext_vtable = nullptr;
void* (*OpenGLRenderContext_DestructorOrg)(void*, uint8_t) = nullptr;
void* (*VulkanRenderContext_DestructorHookOrg)(void*, uint8_t) = nullptr;
void (*CToolTipManager_RenderPtr)(void*, void*) = nullptr;
void* (*SDLQuitCallWrapper)(void*, void*) = nullptr;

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

void GUI_SetConsoleFrame(void (*draw)()) { data().consoleFrame = draw; }

// ---- the OpenGL3 back end's objects --------------------------------------------------
// GL names count within the context that made them. A game that replaces
// its render context may make the new GL context current before it
// destroys the old one, and there the same names are the game's own
// textures and buffers; or it has none current (a script thread's check(),
// a destructor run off the thread that draws). The back end's objects are
// deleted only on their own context: when it is not current, its data
// (which holds nothing but their names and numbers) is kept with the
// context, and the objects go in the next frame that runs with that
// context current. The font texture carries a label of the overlay's, by
// which the context is known again: a context deleted meanwhile may leave
// its address to a new one, where the same names are the game's.

// At most this many contexts keep objects the overlay left on them; a game
// does not keep more alive, and the oldest goes first (its objects left to
// the context, as before).
constexpr size_t kMaxLeftGLContexts = 8;

// Object labels come with OpenGL 4.3 or KHR_debug.
static bool canLabel() { return (GLEW_VERSION_4_3 || GLEW_KHR_debug) && glObjectLabel && glGetObjectLabel; }

static void labelText(unsigned mark, char (&text)[40]) {
  snprintf(text, sizeof text, "Zelvix2 overlay font %u", mark);
}

void GUI_MarkGLObjects() {
  GUI_Data& g = data();
  if (g.glMark || !canLabel()) return;
  const GLuint texture = GLuint(reinterpret_cast<uintptr_t>(ImGui::GetIO().Fonts->TexID));
  if (!texture || !glIsTexture(texture)) return;
  static unsigned marks = 0;
  g.glMark = ++marks;
  char text[40];
  labelText(g.glMark, text);
  glObjectLabel(GL_TEXTURE, texture, -1, text);
}

// Whether the context current now is the one the objects were left on:
// their font texture is there with its label.
static bool onItsContext(const GUI_LeftGLObjects& left) {
  if (!canLabel() || !glIsTexture(left.fontTexture)) return false;
  char want[40], have[40];
  labelText(left.mark, want);
  GLsizei length = 0;
  glGetObjectLabel(GL_TEXTURE, left.fontTexture, GLsizei(sizeof have), &length, have);
  return length >= 0 && size_t(length) < sizeof have && strncmp(have, want, size_t(length) + 1) == 0;
}

// The left back end's own shutdown deletes its objects on the context
// current now, with the running back end (if any) kept aside meanwhile.
static void deleteLeft(const GUI_LeftGLObjects& left) {
  ImGuiIO& io = ImGui::GetIO();
  void* running = io.BackendRendererUserData;
  const char* name = io.BackendRendererName;
  const ImTextureID texture = io.Fonts->TexID;
  io.BackendRendererUserData = left.backend;
  ImGui_ImplOpenGL3_Shutdown();
  io.BackendRendererUserData = running;
  io.BackendRendererName = name;
  io.Fonts->SetTexID(texture);
}

void GUI_DeleteLeftGLObjects() {
  GUI_Data& g = data();
  if (g.leftGL.empty() || !ImGui::GetCurrentContext()) return;
  SDL_GLContext current = SDL_GL_GetCurrentContext();
  if (!current) return;
  for (auto it = g.leftGL.begin(); it != g.leftGL.end();) {
    if (it->context != current) {
      ++it;
      continue;
    }
    if (onItsContext(*it))
      deleteLeft(*it);
    else
      IM_FREE(it->backend);  // a context deleted meanwhile took them along
    it = g.leftGL.erase(it);
  }
}

// The running OpenGL3 back end let go without a GL call, its objects kept
// for their context when they can be known again there.
static void leaveOpenGLBackend() {
  GUI_Data& g = data();
  ImGuiIO& io = ImGui::GetIO();
  const GUI_LeftGLObjects left{g.madeOn, io.BackendRendererUserData,
                               unsigned(reinterpret_cast<uintptr_t>(io.Fonts->TexID)), g.glMark};
  io.BackendRendererUserData = nullptr;
  io.BackendRendererName = nullptr;
  io.Fonts->SetTexID(0);
  if (!left.context || !left.mark) {
    IM_FREE(left.backend);
    return;
  }
  if (g.leftGL.size() >= kMaxLeftGLContexts) {
    IM_FREE(g.leftGL.front().backend);
    g.leftGL.erase(g.leftGL.begin());
  }
  g.leftGL.push_back(left);
}

// Shuts down the back ends that actually run: Dear ImGui dereferences null
// when asked to shut down one that does not.
void GUI_ShutdownRunningBackends() {
  GUI_Data& g = data();
  g.runningRenderer = kRendererUnknown;
  if (GUI_PlatformBackendRunning()) {
    ImGui_ImplSDL2_Shutdown();
    // The SDL2 back end leaves its clipboard functions behind, and they
    // read its data, which is gone now: a script's clipboard call would
    // follow them.
    ImGuiIO& io = ImGui::GetIO();
    io.GetClipboardTextFn = nullptr;
    io.SetClipboardTextFn = nullptr;
    // The releases of the keys held now go to the host alone: Dear ImGui
    // lets them go with its input.
    io.ClearInputKeys();
  }
  if (GUI_RendererBackendRunning()) {
    // The OpenGL3 back end takes its font texture's name from the atlas.
    // Inside a frame (the host's render context destroyed by script code
    // that drives the host) the frame's windows began with that name, and
    // every text drawn into them is checked against it: the atlas keeps it
    // for the rest of the frame, which is never drawn, and the next start
    // names a texture of its own.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const ImTextureID begunWith = atlas->TexID;
    if (g.madeOn && SDL_GL_GetCurrentContext() == g.madeOn)
      ImGui_ImplOpenGL3_Shutdown();
    else
      leaveOpenGLBackend();
    g.madeOn = nullptr;
    g.glMark = 0;
    if (ImGui::GetCurrentContext()->WithinFrameScope) atlas->SetTexID(begunWith);
  }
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

  GUI_Data& g = data();
  g.fontRanges.clear();
  builder.BuildRanges(&g.fontRanges);
  config.GlyphRanges = g.fontRanges.Data;
  // Only a file that opens is handed to the atlas; without one the overlay
  // draws with Dear ImGui's built-in font.
  if (FILE* f = fopen(file, "rb")) {
    fclose(f);
    g.font = io.Fonts->AddFontFromFileTTF(file, 14.0f, &config);
  }
  if (!g.font) {
    msglog(10, "GUI_SetupFont: cannot load %s, using the built-in font", file);
    io.Fonts->AddFontDefault();
  }
}

int GUI_CreateContext() {
  GUI_Data& g = data();
  if (g.setupDone || g.renderMode == 2) return 2;
  g.setupDone = true;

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
  if (g.font) io.FontDefault = g.font;
  return 0;
}

// ---- scale, render mode, mouse ---------------------------------------------------------

bool GUI_StoreScale(float value) {
  GUI_Data& g = data();
  if (g.initStage < 1 || g.initStage > 90) return false;
  if (!std::isfinite(value)) {
    msglog(10, "GUI_SetScale: ignoring %f", value);
    return false;
  }
  g.scaleFactor = std::min(value, kMaxUIScale);
  return true;
}

// The frame draws with the style: inside it the value is stored at once
// and the style follows at its end; a frame or a change on another thread
// stores and applies it before it ends.
void GUI_SetScale(float value) {
  switch (GUI_TakeForScale(value)) {
    case GUI_Turn::Elsewhere:
      return;
    case GUI_Turn::Mine:
      if (GUI_StoreScale(value)) GUI_AskStyleScale();
      return;
    case GUI_Turn::Taken:
      if (GUI_StoreScale(value)) GUI_ApplyScale(data().scaleFactor);
      GUI_GiveBack();
      return;
  }
}

void GUI_ApplyScale(float value) {
  if (!ImGui::GetCurrentContext()) return;
  float s = value < 0.1f ? 1.0f : value;
  if (ImFont* font = data().font) {
    ImGui::GetIO().FontDefault = font;
    font->Scale = s;
  }
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.ScaleAllSizes(s);
  ImGui::GetStyle() = style;
}

float GUI_Scale(float v) { return v * data().scaleFactor; }

ImVec2 GUI_Scale(ImVec2 v) { return v; }

// The mode decides only whether doPatches sets the overlay up, and that
// happens once: from then on the overlay draws whatever is asked, so the
// mode stays the one it was set up in.
void GUI_SetRenderMode(int setting) {
  GUI_Data& g = data();
  if (g.setupDone) return;
  g.renderMode = setting == 2 ? 2 : 1;
}

static void releaseMouse(SDL_Window* window) {
  SDL_SetWindowGrab(window, SDL_FALSE);
  SDL_SetRelativeMouseMode(SDL_FALSE);
  SDL_ShowCursor(SDL_ENABLE);
  SDL_CaptureMouse(SDL_FALSE);
}

// The window the overlay last started on may be gone: it is looked up
// among SDL's own windows by its number instead of being used.
void GUI_ReleaseMouse() {
  if (SDL_Window* grabbed = SDL_GetGrabbedWindow()) releaseMouse(grabbed);
  uint32_t id = data().windowID;
  if (id == 0) return;
  if (SDL_Window* window = SDL_GetWindowFromID(id)) releaseMouse(window);
}

// Scripts call this at any time: before the host has a window SDL runs
// without its video part, whose functions then read a device that does not
// exist. While another thread draws a frame (whose SDL2 back end moves and
// captures the mouse) or changes the overlay, that thread releases it
// before it gives the overlay back.
void GUI_UngrabMouse() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  switch (GUI_TakeForMouse()) {
    case GUI_Turn::Elsewhere:
      return;
    case GUI_Turn::Mine:
      GUI_ReleaseMouse();
      return;
    case GUI_Turn::Taken:
      GUI_ReleaseMouse();
      GUI_GiveBack();
      return;
  }
}
