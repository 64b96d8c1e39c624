// The stand-in's Vulkan game: its instance, surface, device and swapchain,
// the host's global dispatch table filled from them, and its own frame,
// which acquires, clears, submits and presents only through that table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;

namespace hostvk {

// Where the host keeps its Vulkan objects: the render-context object (the
// module reads it at the host's offsets) and its swap-data record.
struct ContextTarget {
  uint8_t* object;
  void* swapData;
  // Destroys the render context the game's way (slot 0), if it still lives;
  // the game does that before it takes its device down.
  std::function<void()> destroyContext;
};

// Creates everything for the window (made with SDL_WINDOW_VULKAN) and fills
// the dispatch table and the context. False with a reason.
bool open(SDL_Window* window, const ContextTarget& target, std::string* why);
bool active();

// One frame: acquire, clear, the UI pass, submit, present; then the queue
// is idle, so the window shows what was presented.
void frame(const std::function<void()>& uiPass);
// Threaded: each frame's submit and present run on the game's present
// thread, and the next frame's UI pass overlaps them.
void setThreaded(bool on);
// Waits until the last posted present is done.
void waitPresented();
// One frame; threaded, duringPresent runs on the calling thread as soon as
// the present thread has called the table's present.
void frameThen(const std::function<void()>& uiPass, const std::function<void()>& duringPresent);
// A new size: the window and, with swapchainToo, the swapchain, re-created
// through the table. Asked for inside a frame, it is made at the frame's
// end (the frame holds an image of the old swapchain).
bool resize(int width, int height, bool swapchainToo, std::string* why);
int width();
int height();
// The main window's swapchain re-created through the table in another
// format its surface offers; the swap-data record takes the format only
// once the creation returned. False with a reason (also inside a frame).
bool setFormat(int vkFormat, std::string* why);

// A rectangle of the window's pixels as the X server has them, rows
// top-down, RGB; w or h 0 reads to the window's edge.
bool readPixels(SDL_Window* window, int x, int y, int* w, int* h, std::vector<uint8_t>* rgb);

// A second window with its own surface and swapchain on the same device,
// cleared and presented through the table in every later frame: alone, or
// in the same present call as the main window's image (a second call
// switches between the two).
bool openSecondWindow(bool sharedPresent, std::string* why);
SDL_Window* secondWindow();
// Calls that reached the foreign hook ("--set vk_foreign_hook=on").
int foreignHookCalls();

// The game minimised: it draws and presents nothing, its context says
// 0 x 0 and, with destroySwapchain, it destroys its swapchain (through the
// table) and names none. Restored: the swapchain made again at the old
// size where it was destroyed, the context current again.
bool minimise(bool destroySwapchain, std::string* why);
bool restore(std::string* why);
// The main window's swapchain re-created through the table with images for
// transfers only (the game clears into them), or with drawing as well.
bool setUsage(bool transferOnly, std::string* why);
// One more frame of the game's own (acquire, clear, present) without a UI
// pass, presented on the present thread when threaded, and waited for;
// allowed inside a threaded frame's UI pass.
bool presentNow(std::string* why);
// The game submits to its context's graphics queue from the calling
// thread and waits for that queue.
void submitToGraphicsQueue();

// The game moves to a new device and keeps its render context: the new
// device is made, the old one's work ends, its swapchains are destroyed
// through the table and it goes; the table is filled again from the new
// device, the swapchains are made through it at the same sizes, and the
// context names the new device, queue and swapchain. Not inside a frame or
// minimised.
bool switchDevice(std::string* why);

// Validation messages (errors) seen so far.
const std::vector<std::string>& validationErrors();

}  // namespace hostvk
