// The Windows stand-in's Vulkan game: instance, surface, device and
// swapchain on the window, the host's dispatch table entries the module
// reads and hooks, and a frame that clears and presents through that table.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Window;

namespace winvk {

// Where the host keeps its Vulkan objects: its render context (read by the
// module at the Windows host's offsets), its swap-data record and its
// dispatch table.
struct Target {
  uint8_t* object;
  void* swapData;
  void** table;
};

// Everything for a window made with SDL_WINDOW_VULKAN. False with a reason.
bool open(SDL_Window* window, const Target& target, std::string* why);
// Takes everything open made down again, device, surface, instance, once
// the queue is idle; the render context must be gone first, with what the
// module made on the device. Whatever open made before it failed goes too.
void close();
bool active();
// One frame: acquire, clear, the UI pass, present through the table; the
// queue is idle afterwards.
void frame(void (*uiPass)());
// A pixel of the window as the screen shows it.
bool pixel(int x, int y, uint8_t rgb[3]);
int width();
int height();

}  // namespace winvk
