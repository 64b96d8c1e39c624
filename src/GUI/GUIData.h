// The overlay driver's state, shared by its three parts (GUI.cpp, the
// core, which owns it; GUIFrame.cpp, the frame; GUIHost.cpp, the host
// interception) and by nothing else: the rest of the module goes through
// GUI.h. Kept in one struct, as each Dear ImGui back end keeps its own,
// reached through GUI_GetData(). Process-wide, not locked.
#pragma once

#include <atomic>
#include <cstdint>

#include "GUI/GUI.h"
#include "imgui.h"

struct GUI_Data {
  int initStage = 0;  // 0 not set up, 2 set up, 3 running, 99 start failed
  bool showMenu = true;
  int renderMode = 1;        // 2 = no overlay, else 1
  float scaleFactor = 1.0f;  // as last given to GUI_SetScale
  bool setupDone = false;
  int glewInitDone = 0;  // 0 not loaded, 1 loaded, 99 failed
  SDL_Window* window = nullptr;
  ImFont* font = nullptr;
  ImVector<ImWchar> fontRanges;  // the font's glyph ranges, which the atlas keeps pointing at

  // SDL's number of the window the back ends last started on (0 for none).
  uint32_t windowID = 0;
  // The renderer whose back end was started last (0 while none runs).
  int runningRenderer = kRendererUnknown;
  // The step of the frame that runs, for the log line of an exception.
  const char* frameStep = "GUI_Render";
  // The console's part of the frame, once there is a console.
  void (*consoleFrame)() = nullptr;

  // ---- requests made while a frame is drawn ----
  // Script code runs inside the frame: render and mod-list callbacks, lines
  // typed into the console, and every finaliser that an allocation of theirs
  // may run. What such code asks of the overlay itself, a teardown (check())
  // or a new UI scale, would take the back ends or the style away from the
  // frame that called it, which goes on drawing with them: it is kept, and
  // done once the frame has ended.
  std::atomic<bool> frameRunning{false};
  std::atomic<bool> teardownAsked{false};
  std::atomic<bool> scaleAsked{false};
};

GUI_Data& GUI_GetData();

// The parts of the core that the frame uses.
void GUI_ShutdownRunningBackends();
void GUI_ApplyScale(float value);
