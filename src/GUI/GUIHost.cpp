// The overlay's interception of the host: the site records (one section
// per platform), the set-up that places them, and the host-facing
// replacements they install (the SDL event filter, the UI pass's tool-tip
// call, the render-context destructors, the SDL quit wrapper). Everything
// the replacements do beyond calling the host is the overlay core's
// (GUI.cpp); nothing there calls back into this file.
#include <SDL2/SDL.h>
#ifndef _WIN32
#include <dlfcn.h>
#else
#include <windows.h>
#endif

#include <cstdint>

#include "BlockSearch.h"
#include "FragmentSearcher.h"
#include "GUI/Console.h"
#include "GUI/GUIData.h"
#include "GUI/GUIVulkan.h"
#include "MemoryTool.h"
#include "Records.h"
#include "platform.h"

// ---- site records ------------------------------------------------------------------

#ifndef _WIN32
// clang-format off
FRAGMENT_RECORD(fragCode_GetGLContextImpl_inSetRelativeMouseMode,
  REC_SEARCH("\x48\x8b\x40\x38\x49\x8b\xbe\xf0\x04\x00\x00\x31\xf6\x48\x89\x85\x40\xf2\xff\xff"),
  REC_FROM_FIRST(-5),
  REC_STORE(GetOpenGLContext),
  REC_END);

FRAGMENT_RECORD(fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux,
  REC_SEARCH("\x48\x8b\x70\x38\x48\x8d\x85\x20\xff\xff\xff\x48\x89\xc7\x48\x8b\x06\xff\x50\x30"),
  REC_FROM_FIRST(-5),
  REC_STORE(GetOpenGLContext),
  REC_END);

FRAGMENT_RECORD(fragCode_SDL_PollEvent,
  REC_SEARCH("\x8b\x45\x90\x3d\x03\x03\x00\x00"),
  REC_FROM_FIRST(-9),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_HOOK_AS(FRAGMENT_OP_REPLACEJMPTARGETVAR, processEvents),
  REC_END);

FRAGMENT_RECORD(fragCode_UI_CCore_Render_CallToolTipManager,
  REC_SEARCH("\x48\x8b\xbb\x68\x02\x00\x00\x4c\x89\xe6"),
  REC_SETREG(1),
  REC_SKIP(5),
  REC_COMPARE("\x48\x8b\xbb"),
  REC_GETREG(1),
  REC_STORE(CToolTipManager_RenderPtr),
  REC_HOOK_CALL(UI_CCore_Render_CallToolTipManager),
  REC_END);

FRAGMENT_RECORD(fragCode_SDLQuitCallWrapper,
  REC_SEARCH("\x48\xc7\x43\x28\x00\x00\x00\x00\xc6\x43\x20\x00\x48\x83\xc4\x08\x5b"),
  REC_FROM_FIRST(-5),
  REC_STORE(SDLQuitCallWrapper),
  REC_HOOK_CALL(SDLQuitCallWrapper_Hook),
  REC_END);
// clang-format on
#else  // _WIN32
// clang-format off
FRAGMENT_RECORD(fragCode_GetGLContextImpl_inSetRelativeMouseMode,
  REC_SEARCH("\x44\x8b\x83\xbc\x01\x00\x00\x48\x8b\xc8\x8b\x93\xb8\x01\x00\x00\xe8"),
  REC_FROM_FIRST(-5),
  REC_STORE(GetOpenGLContext),
  REC_END);

// The host's check of its window pointer, then within a few bytes the load
// of the event buffer's address into the first argument and the call of
// SDL_PollEvent through the host's import stub.
FRAGMENT_RECORD(fragCode_SDL_PollEvent,
  REC_SEARCH("\x48\x83\xb9\x18\x02\x00\x00\x00\x0f\x84"),
  REC_LIMIT(12),
  REC_SEARCH("\x48\x8d\x4d"),
  REC_SKIP(1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_HOOK_AS(FRAGMENT_OP_REPLACEJMPTARGETVAR, processEvents),
  REC_END);

// Later host builds keep the event buffer further down their frame.
FRAGMENT_RECORD(fragCode_SDL_PollEventSummer,
  REC_SEARCH("\x48\x83\xb9\x18\x02\x00\x00\x00\x0f\x84"),
  REC_LIMIT(18),
  REC_SEARCH("\x48\x8d\x8d\xb0\x00\x00"),
  REC_SKIP(1),
  REC_STEP(FRAGMENT_OP_FOLLOWCALL),
  REC_HOOK_AS(FRAGMENT_OP_REPLACEJMPTARGETVAR, processEvents),
  REC_END);

FRAGMENT_RECORD(fragCode_UI_CCore_Render_CallToolTipManager,
  REC_SEARCH("\x49\x8b\xd4\x49\x8b\x8f\xa0\x01\x00\x00"),
  REC_STORE(CToolTipManager_RenderPtr),
  REC_HOOK_CALL(UI_CCore_Render_CallToolTipManager),
  REC_END);

// The wrapper is reached by a tail jump here, not by a call.
FRAGMENT_RECORD(fragCode_SDLQuitCallWrapper,
  REC_SEARCH("\x33\xd2\x48\x8b\xc8\x48\x83\xc4\x38\xe9"),
  REC_SKIP(-1),
  REC_STORE(SDLQuitCallWrapper),
  REC_HOOK_JMP(SDLQuitCallWrapper_Hook),
  REC_END);
// clang-format on
#endif  // _WIN32

// ---- what differs between the hosts ---------------------------------------------------
#ifndef _WIN32
// Later builds call the GL-context getter only from their UI update.
static FragmentCode* const kContextSites[] = {&fragCode_GetGLContextImpl_inSetRelativeMouseMode,
                                              &fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux};
static const char kContextSitesMissing[] =
    "Can't find GetGLContextImpl_inSetRelativeMouseMode neither GetGLContextImpl_inCGameUI_SummerUpdate";
static FragmentCode* const kPollEventSites[] = {&fragCode_SDL_PollEvent};
static const char kPollEventSitesMissing[] = "Can't find call to SDL_PollEvent";
// The vtable search does not say which class it missed: the driver does.
static const char* const kOpenGLTableMissing = "Can't find OpenGLRenderContext_vtable";

static RenderContextImplVtable* findRenderContextTable(const char* linuxName, const char*) {
  void* vtable = nullptr;
  if (FragmentSearcher::instance()->findVTableLinuxByName(linuxName, &vtable)) return nullptr;
  return static_cast<RenderContextImplVtable*>(vtable);
}

static void* realPollEventAddress() {
  void* found = nullptr;
  if (void* lib = dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
    found = dlsym(lib, "SDL_PollEvent");
    dlclose(lib);
  }
  return found;
}
#else   // _WIN32
static FragmentCode* const kContextSites[] = {&fragCode_GetGLContextImpl_inSetRelativeMouseMode};
static const char kContextSitesMissing[] = "Can't find GetGLContextImpl_inSetRelativeMouseMode";
// Later builds keep the event buffer elsewhere in their frame.
static FragmentCode* const kPollEventSites[] = {&fragCode_SDL_PollEvent, &fragCode_SDL_PollEventSummer};
static const char kPollEventSitesMissing[] = "Can't find call to SDL_PollEventSummer";
// The vtable search reports a missing class itself.
static const char* const kOpenGLTableMissing = nullptr;

static RenderContextImplVtable* findRenderContextTable(const char*, const char* windowsName) {
  void* vtable = nullptr;
  if (FragmentSearcher::instance()->findVTableWinByName(windowsName, &vtable)) return nullptr;
  return static_cast<RenderContextImplVtable*>(vtable);
}

static void* realPollEventAddress() {
  HMODULE lib = GetModuleHandleW(L"SDL2.dll");
  return lib ? reinterpret_cast<void*>(GetProcAddress(lib, "SDL_PollEvent")) : nullptr;
}
#endif  // _WIN32

// ---- set-up ----------------------------------------------------------------------

// Slot 0 of a render context's table: the hook takes the destructor's place.
static void hookDestructor(RenderContextImplVtable* vtable, void* (*hook)(void*, uint8_t),
                           void* (**displaced)(void*, uint8_t)) {
  HostCodeWrite write;
  *displaced = vtable->Destructor;
  vtable->Destructor = hook;
}

int GUI_Setup() {
  if (int r = GUI_CreateContext()) return r == 2 ? 0 : 1;
  // Every frame that runs from here on draws the console.
  GUI_SetConsoleFrame(Console_RenderFrame);

  if (fragmentRunFirst(kContextSites)) {
    msglog(4, "%s", kContextSitesMissing);
    return 1;
  }

  // Both tables are looked up before anything is written into the host: a
  // host without either class keeps its tables as they are.
  RenderContextImplVtable* opengl = findRenderContextTable("19OpenGLRenderContext", ".?AVOpenGLRenderContext@@");
  if (!opengl) {
    if (kOpenGLTableMissing) msglog(4, "%s", kOpenGLTableMissing);
    return 1;
  }
  RenderContextImplVtable* vulkan = findRenderContextTable("19VulkanRenderContext", ".?AVVulkanRenderContext@@");
  if (!vulkan) return 1;
  OpenGLRenderContext_vtable = opengl;
  VulkanRenderContext_vtable = vulkan;
  hookDestructor(opengl, &OpenGLRenderContext_DestructorHook, &OpenGLRenderContext_DestructorOrg);
  hookDestructor(vulkan, &VulkanRenderContext_DestructorHook, &VulkanRenderContext_DestructorHookOrg);

  if (fragmentRunFirst(kPollEventSites)) {
    msglog(4, "%s", kPollEventSitesMissing);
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

  msglog(99, "GUIVulkan_Setup");
  if (GUIVulkan_Setup() != 0) return 1;

  msglog(99, "Console::createInstance");
  Console::createInstance();
  msglog(99, "Console::createInstance done");

  GUI_GetData().initStage = 2;
  return 0;
}

// ---- the SDL event filter -------------------------------------------------------------

// The library's own SDL_PollEvent. The host's import slot points at the
// filter, and a host that takes the function's address would hand the
// module its own (patched) entry too: ask the library itself.
using PollEventFn = int (*)(SDL_Event*);
static PollEventFn realPollEvent() {
  static PollEventFn fn = [] {
    auto found = reinterpret_cast<PollEventFn>(realPollEventAddress());
    if (!found) msglog(4, "processEvents: SDL_PollEvent not found in libSDL2");
    return found;
  }();
  return fn;
}

static int pollReal(SDL_Event* event) {
  PollEventFn fn = realPollEvent();
  return fn ? fn(event) : 0;
}

// Once the overlay is set up every event goes through it (GUI_InputEvent),
// and what it handed over for the host comes before anything polled later.
int processEvents(SDL_Event* event) {
  if (GUI_GetData().initStage < 2) return pollReal(event);
  // A null event asks whether one is queued, without taking it.
  if (!event) return GUI_HostEventWaiting() ? 1 : pollReal(nullptr);
  for (;;) {
    if (GUI_NextHostEvent(event)) return 1;
    if (!pollReal(event)) return 0;
    if (GUI_InputEvent(*event, uint16_t(SDL_GetModState()))) return 1;
  }
}

// ---- the frame, the destructors, the quit -------------------------------------------------

void UI_CCore_Render_CallToolTipManager(void* toolTipManager, void* uiRender) {
  CToolTipManager_RenderPtr(toolTipManager, uiRender);
  GUI_HostUIFrame();
}

void* OpenGLRenderContext_DestructorHook(void* memptr, uint8_t flag) {
  msglog(99, "OpenGLRenderContext_DestructorHook: %p", static_cast<void*>(OpenGLRenderContext_vtable));
  GUI_HostTeardown();
  return OpenGLRenderContext_DestructorOrg(memptr, flag);
}

void* VulkanRenderContext_DestructorHook(void* memptr, uint8_t flag) {
  msglog(99, "VulkanRenderContext_DestructorHook: %p", static_cast<void*>(VulkanRenderContext_vtable));
  GUIVulkan_ContextEnds(memptr);
  GUI_HostTeardown();
  return VulkanRenderContext_DestructorHookOrg(memptr, flag);
}

void* SDLQuitCallWrapper_Hook(void* a1, void* a2) {
  GUI_HostTeardown();
  return SDLQuitCallWrapper(a1, a2);
}
