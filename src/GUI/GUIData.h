// The overlay driver's state, shared by its three parts (GUI.cpp, the
// core, which owns it; GUIFrame.cpp, the frame; GUIHost.cpp, the host
// interception) and by nothing else: the rest of the module goes through
// GUI.h. Kept in one struct, as each Dear ImGui back end keeps its own,
// reached through GUI_GetData(). Process-wide. The host's threads (its
// event filter, its frames, its render-context destructors, its present)
// and script threads meet here: what only the thread that has the overlay
// (below) touches is plain, what others read or write at any time is atomic.
#pragma once

#include <SDL2/SDL.h>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "GUI/GUI.h"
#include "imgui.h"

// An event the host polled, with SDL's modifier state at the poll.
struct GUI_PolledEvent {
  SDL_Event event;
  uint16_t mods;
  bool hostHasIt;  // passed on at once (an event the overlay never keeps)
};

// What a running OpenGL3 back end leaves behind when its context is not
// current: its data, which names its objects, the font texture among them,
// and the label that texture was given, by which the context is known
// again (an address of a deleted context may come back for a new one).
struct GUI_LeftGLObjects {
  SDL_GLContext context;
  void* backend;
  unsigned fontTexture;
  unsigned mark;
};

struct GUI_Data {
  std::atomic<int> initStage{0};  // 0 not set up, 2 set up, 3 running, 99 start failed
  std::atomic<bool> showMenu{true};
  int renderMode = 1;                    // 2 = no overlay, else 1
  std::atomic<float> scaleFactor{1.0f};  // as last given to GUI_SetScale
  bool setupDone = false;
  int glewInitDone = 0;  // 0 not loaded, 1 loaded, 99 failed
  SDL_Window* window = nullptr;
  ImFont* font = nullptr;
  ImVector<ImWchar> fontRanges;  // the font's glyph ranges, which the atlas keeps pointing at

  // SDL's number of the window the back ends last started on (0 for none).
  uint32_t windowID = 0;
  // The renderer whose back end was started last (0 while none runs).
  std::atomic<int> runningRenderer{kRendererUnknown};
  // The GL context the OpenGL3 back end made its objects on.
  SDL_GLContext madeOn = nullptr;
  // The label of the running OpenGL3 back end's font texture (0: none yet).
  unsigned glMark = 0;
  // OpenGL3 back ends let go on a thread where their context was not
  // current: deleted there once it is current in a frame (GUI.cpp).
  std::vector<GUI_LeftGLObjects> leftGL;
  // The step of the frame that runs, for the log line of an exception.
  const char* frameStep = "GUI_Render";
  // The console's part of the frame, once there is a console.
  void (*consoleFrame)() = nullptr;

  // ---- who has the overlay ----
  // One thread at a time draws a frame or changes what frames draw with (a
  // teardown or a new UI scale asked for by script code): it takes the
  // overlay, and gives it back at its end. Script code runs inside the frame
  // (render and mod-list callbacks, lines typed into the console, and every
  // finaliser that an allocation of theirs may run); what it asks of the
  // overlay would take the back ends or the style away from the frame that
  // called it, which goes on drawing with them. So what is asked while a
  // thread has the overlay, on that thread or on another, is kept and done
  // by that thread before it gives the overlay back; a host UI frame that
  // comes while another thread changes the overlay is not drawn. Nobody
  // waits for the overlay: the lock is held only to read and write these.
  std::mutex turnLock;
  bool taken = false;      // a thread has the overlay
  std::thread::id holder;  // the thread that has it
  bool teardownAsked = false;
  bool scaleAsked = false;   // the style, for the stored scale
  bool scaleHanded = false;  // a scale given on another thread, to be stored
  float handedScale = 1.0f;
  bool mouseAsked = false;  // the mouse to be released
  // Events the host polled while another thread had the overlay (or while
  // events polled before them waited for it), in the order polled: that
  // thread hands them over before it gives the overlay back.
  std::deque<GUI_PolledEvent> heldEvents;
  // Held events whose way to the host is not decided yet: while there are
  // any, no later event reaches the host before them.
  size_t undecided = 0;
  // Events handed over for the host, which its next polls return first.
  std::deque<SDL_Event> hostEvents;
  // Keys whose press the host got: their release goes to the host too.
  // Touched by the thread that has the overlay only.
  std::bitset<SDL_NUM_SCANCODES> hostKeys;
};

GUI_Data& GUI_GetData();

// The parts of the core that the frame uses.
void GUI_ShutdownRunningBackends();
void GUI_ApplyScale(float value);
// Stores a UI scale as GUI_SetScale does; false when it is ignored.
bool GUI_StoreScale(float value);

// Whether this thread took the overlay, has it already (inside its own
// frame) or another thread has it.
enum class GUI_Turn { Taken, Mine, Elsewhere };
// Takes the overlay for a new scale; unless taken, a scale given on
// another thread is handed to the thread that has it.
GUI_Turn GUI_TakeForScale(float value);
// Takes the overlay to release the mouse; unless taken, the thread that
// has it releases it.
GUI_Turn GUI_TakeForMouse();
// This thread has the overlay: the style follows the stored scale before
// it is given back.
void GUI_AskStyleScale();
// Does what was asked, then gives the overlay back.
void GUI_GiveBack();
// Hands an event the host polled (mods: SDL's modifier state then) to Dear
// ImGui, at once or through the thread that has the overlay; true when the
// host gets it now. Otherwise the overlay keeps it, or it is held and
// handed over later, and then the host gets it from GUI_NextHostEvent
// unless the overlay keeps it.
bool GUI_InputEvent(const SDL_Event& event, uint16_t mods);
// The next event handed over for the host, if any.
bool GUI_NextHostEvent(SDL_Event* event);
bool GUI_HostEventWaiting();
// The host ends a render context or quits: the back ends go, under the
// overlay's turn.
void GUI_HostTeardown();
// Deletes what OpenGL3 back ends left on the GL context current now
// (called in a frame).
void GUI_DeleteLeftGLObjects();
// Labels the running OpenGL3 back end's font texture once it is made.
void GUI_MarkGLObjects();
// Releases the mouse now (this thread has the overlay).
void GUI_ReleaseMouse();
