// The stand-in's Vulkan game. It creates a real instance (with the debug
// utilities and, when installed, the validation layer), an SDL surface, a
// device with a swapchain and its queues, fills the host's global dispatch
// table (382 entries, in the executable's data below 2 GiB) from the
// loader's lookups, and keeps its render-context object current. Every
// frame and every swapchain re-creation goes through that table, so that
// whatever the module puts into it is on the host's path.
#include "host_vulkan.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "host.h"

extern "C" void* host_vk_dispatch[382];

namespace hostvk {
namespace {

// ---- the dispatch table --------------------------------------------------------------
// The byte offsets the host's code calls through. The first group is fixed
// by the host's own layout (the module and its records know them); the
// second holds the rest of what the stand-in's frame uses, in free slots.
enum Slot : size_t {
  kBindImageMemory = 96,
  kCreateDebugUtilsMessenger = 1112,
  kCreateSwapchain = 1360,
  kDestroyDebugUtilsMessenger = 1440,
  kDestroySurface = 1632,
  kDestroySwapchain = 1640,
  kDeviceWaitIdle = 1656,
  kGetQueueFamilyProperties = 2416,
  kGetSurfaceCapabilities = 2488,
  kQueuePresent = 2768,
  kQueueSubmit = 2784,

  kAcquireNextImage = 8,
  kWaitForFences = 16,
  kResetFences = 24,
  kResetCommandBuffer = 32,
  kBeginCommandBuffer = 40,
  kEndCommandBuffer = 48,
  kCmdPipelineBarrier = 56,
  kCmdClearColorImage = 64,
  kQueueWaitIdle = 72,
  kGetSwapchainImages = 80,
};

struct Entry {
  Slot slot;
  const char* name;
  bool device;  // a device-level function: looked up for the device
};

const Entry kEntries[] = {
    {kBindImageMemory, "vkBindImageMemory", true},
    {kCreateDebugUtilsMessenger, "vkCreateDebugUtilsMessengerEXT", false},
    {kCreateSwapchain, "vkCreateSwapchainKHR", true},
    {kDestroyDebugUtilsMessenger, "vkDestroyDebugUtilsMessengerEXT", false},
    {kDestroySurface, "vkDestroySurfaceKHR", false},
    {kDestroySwapchain, "vkDestroySwapchainKHR", true},
    {kDeviceWaitIdle, "vkDeviceWaitIdle", true},
    {kGetQueueFamilyProperties, "vkGetPhysicalDeviceQueueFamilyProperties", false},
    {kGetSurfaceCapabilities, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", false},
    {kQueuePresent, "vkQueuePresentKHR", true},
    {kQueueSubmit, "vkQueueSubmit", true},
    {kAcquireNextImage, "vkAcquireNextImageKHR", true},
    {kWaitForFences, "vkWaitForFences", true},
    {kResetFences, "vkResetFences", true},
    {kResetCommandBuffer, "vkResetCommandBuffer", true},
    {kBeginCommandBuffer, "vkBeginCommandBuffer", true},
    {kEndCommandBuffer, "vkEndCommandBuffer", true},
    {kCmdPipelineBarrier, "vkCmdPipelineBarrier", true},
    {kCmdClearColorImage, "vkCmdClearColorImage", true},
    {kQueueWaitIdle, "vkQueueWaitIdle", true},
    {kGetSwapchainImages, "vkGetSwapchainImagesKHR", true},
};

// Reads the slot at every call, as the host does: a hook placed into the
// table takes effect at the next call. The read goes through a volatile
// pointer so that no call instruction names a slot (the module's records
// look for such calls and must find only the planted ones), and reads the
// entry whole, as an aligned load does: another thread may write it.
template <typename Fn>
Fn table(Slot slot) {
  void* volatile* t = host_vk_dispatch;
  return reinterpret_cast<Fn>(__atomic_load_n(&t[slot / sizeof(void*)], __ATOMIC_ACQUIRE));
}
#define VKT(slot, type) table<PFN_##type>(slot)

// ---- the game's objects --------------------------------------------------------------

struct Window {
  SDL_Window* sdl = nullptr;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> images;
  VkExtent2D extent{};
  VkSemaphore acquired = VK_NULL_HANDLE;
  VkSemaphore rendered = VK_NULL_HANDLE;
  uint32_t index = 0;
};

struct Game {
  bool active = false;
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkQueue queue = VK_NULL_HANDLE;
  VkSurfaceFormatKHR format{};
  std::vector<VkSurfaceFormatKHR> formats;  // what the window's surface offers
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  Window main;
  Window second;
  bool sharedPresent = false;
  // What the game makes its swapchain images for.
  VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // Minimised: the game draws and presents nothing, its context says 0 x 0
  // (and, when it destroyed its swapchain, names none); the size it had.
  bool minimised = false;
  VkExtent2D restoredExtent{};
  // "--set vk_queues=split": the context's graphics queue is one the game
  // submits to on another thread (here the queue of a second device of the
  // game's, the driver offering one queue per device), not the queue it
  // presents on. "--set vk_queues=nographics": the context names a present
  // queue family that cannot draw.
  VkDevice otherDevice = VK_NULL_HANDLE;
  VkQueue otherQueue = VK_NULL_HANDLE;
  bool noGraphicsFamily = false;
  ContextTarget target{};
  std::vector<std::string> validation;
};

Game g;

// ---- the present thread ------------------------------------------------------------------
// In threaded mode the game submits and presents each frame on a thread of
// its own, while its UI thread goes on to build the next frame.
class PresentThread {
 public:
  void post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [&] { return !job_; });
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    job_ = std::move(job);
    work_.notify_one();
  }
  void waitIdle() {
    std::unique_lock<std::mutex> lock(m_);
    idle_.wait(lock, [&] { return !job_; });
  }
  void stop() {
    {
      std::unique_lock<std::mutex> lock(m_);
      idle_.wait(lock, [&] { return !job_; });
      stop_ = true;
      work_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    stop_ = false;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      work_.wait(lock, [&] { return job_ || stop_; });
      if (!job_) return;
      std::function<void()> job = job_;
      lock.unlock();
      job();
      lock.lock();
      job_ = nullptr;
      idle_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable work_, idle_;
  std::function<void()> job_;
  std::thread thread_;
  bool stop_ = false;
};

PresentThread g_presenter;
bool g_threaded = false;
// Set from the start to the end of a frame; a resize asked for then waits
// for the frame's end.
bool g_inFrame = false;
struct PendingResize {
  bool asked = false;
  int width = 0, height = 0;
  bool swapchainToo = false;
};
PendingResize g_pendingResize;
// Set by the present thread right before it calls the table's present.
std::atomic<int> g_presentsStarted{0};

template <typename T>
void put(size_t offset, T value) {
  memcpy(g.target.object + offset, &value, sizeof value);
}

// The host keeps its context current: handles, queues, size and format.
void publish() {
  put<uint32_t>(48, g.minimised ? 0 : g.main.extent.width);
  put<uint32_t>(52, g.minimised ? 0 : g.main.extent.height);
  // "--set vk_context_window=none": a context that names no window.
  const char* window = hostSetting("vk_context_window");
  put<SDL_Window*>(56, window && std::string(window) == "none" ? nullptr : g.main.sdl);
  put<VkSurfaceKHR>(16, g.main.surface);
  put<VkInstance>(80, g.instance);
  put<VkDevice>(96, g.device);
  put<VkPhysicalDevice>(104, g.physical);
  put<uint32_t>(216, g.family);
  put<uint32_t>(224, g.noGraphicsFamily ? g.family + 1 : g.family);
  put<VkQueue>(232, g.otherQueue ? g.otherQueue : g.queue);
  put<VkQueue>(240, g.queue);
  put<VkSwapchainKHR>(432, g.main.swapchain);
  auto* swap = static_cast<uint8_t*>(g.target.swapData);
  memcpy(swap + 16, &g.main.surface, sizeof g.main.surface);
  memcpy(swap + 24, &g.format.format, 4);
  memcpy(swap + 28, &g.format.colorSpace, 4);
  memcpy(swap + 32, &g.presentMode, 4);
}

VKAPI_ATTR VkBool32 VKAPI_CALL onValidation(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                            VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data,
                                            void*) {
  const char* text = data && data->pMessage ? data->pMessage : "(no text)";
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    g.validation.push_back(text);
    fprintf(stderr, "testhost: Vulkan validation error: %s\n", text);
  } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
    fprintf(stderr, "testhost: Vulkan validation warning: %s\n", text);
  }
  return VK_FALSE;
}

// A validation error fails the run even when the scenario did not look.
void failOnValidationErrors() {
  if (g.validation.empty()) return;
  fprintf(stderr, "testhost: %zu Vulkan validation error(s)\n", g.validation.size());
  hostQuickExit(4);
}

bool hasLayer(const char* name) {
  uint32_t n = 0;
  vkEnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vkEnumerateInstanceLayerProperties(&n, layers.data());
  for (const VkLayerProperties& l : layers)
    if (strcmp(l.layerName, name) == 0) return true;
  return false;
}

// Another program's hook in the table's swapchain entry (an overlay of
// someone else's): it passes every call on to the function it displaced.
PFN_vkCreateSwapchainKHR g_displacedCreate = nullptr;
int g_foreignCreateCalls = 0;

VKAPI_ATTR VkResult VKAPI_CALL foreignCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                                      const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
  g_foreignCreateCalls++;
  return g_displacedCreate(device, info, allocator, out);
}

// How the stand-in fills its table: "device" (as the game: device entries
// from vkGetDeviceProcAddr) or "instance" (every entry from
// vkGetInstanceProcAddr: the loader's trampolines, other addresses).
void fillTable() {
  const char* how = hostSetting("vk_table");
  bool fromInstance = how && std::string(how) == "instance";
  for (const Entry& e : kEntries) {
    PFN_vkVoidFunction fn = e.device && !fromInstance ? vkGetDeviceProcAddr(g.device, e.name)
                                                      : vkGetInstanceProcAddr(g.instance, e.name);
    host_vk_dispatch[e.slot / sizeof(void*)] = reinterpret_cast<void*>(fn);
  }
  const char* foreign = hostSetting("vk_foreign_hook");
  if (foreign && std::string(foreign) == "on") {
    void*& entry = host_vk_dispatch[kCreateSwapchain / sizeof(void*)];
    g_displacedCreate = reinterpret_cast<PFN_vkCreateSwapchainKHR>(entry);
    entry = reinterpret_cast<void*>(&foreignCreateSwapchain);
  }
}

bool fail(std::string* why, const std::string& text, VkResult r = VK_SUCCESS) {
  if (why) *why = r == VK_SUCCESS ? text : text + " failed with " + std::to_string(int(r));
  return false;
}

#define TRY(call)                                        \
  do {                                                   \
    VkResult r_ = (call);                                \
    if (r_ != VK_SUCCESS) return fail(why, #call, r_);   \
  } while (0)

bool createSwapchain(Window& w, int width, int height, std::string* why) {
  VkSurfaceCapabilitiesKHR caps{};
  TRY(VKT(kGetSurfaceCapabilities, vkGetPhysicalDeviceSurfaceCapabilitiesKHR)(g.physical, w.surface, &caps));
  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = w.surface;
  info.minImageCount = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount) info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
  info.imageFormat = g.format.format;
  info.imageColorSpace = g.format.colorSpace;
  info.imageExtent = {uint32_t(width), uint32_t(height)};
  info.imageArrayLayers = 1;
  info.imageUsage = g.usage;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = g.presentMode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = w.swapchain;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  TRY(VKT(kCreateSwapchain, vkCreateSwapchainKHR)(g.device, &info, nullptr, &created));
  if (w.swapchain) VKT(kDestroySwapchain, vkDestroySwapchainKHR)(g.device, w.swapchain, nullptr);
  w.swapchain = created;
  w.extent = info.imageExtent;
  uint32_t n = 0;
  TRY(VKT(kGetSwapchainImages, vkGetSwapchainImagesKHR)(g.device, created, &n, nullptr));
  w.images.resize(n);
  TRY(VKT(kGetSwapchainImages, vkGetSwapchainImagesKHR)(g.device, created, &n, w.images.data()));
  return true;
}

// A window's objects on the device: its semaphores and its swapchain.
bool createDeviceObjects(Window& w, int width, int height, std::string* why) {
  VkBool32 supported = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(g.physical, g.family, w.surface, &supported);
  if (!supported) return fail(why, "the queue family cannot present to the window");
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  TRY(vkCreateSemaphore(g.device, &si, nullptr, &w.acquired));
  TRY(vkCreateSemaphore(g.device, &si, nullptr, &w.rendered));
  return createSwapchain(w, width, height, why);
}

bool createWindowObjects(Window& w, std::string* why) {
  if (!SDL_Vulkan_CreateSurface(w.sdl, g.instance, &w.surface))
    return fail(why, std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError());
  int width = 0, height = 0;
  SDL_GetWindowSize(w.sdl, &width, &height);
  return createDeviceObjects(w, width, height, why);
}

// The swapchain goes through the table; the surface stays.
void destroyDeviceObjects(Window& w) {
  if (w.swapchain) VKT(kDestroySwapchain, vkDestroySwapchainKHR)(g.device, w.swapchain, nullptr);
  vkDestroySemaphore(g.device, w.acquired, nullptr);
  vkDestroySemaphore(g.device, w.rendered, nullptr);
  w = Window{w.sdl, w.surface};
}

void destroyWindowObjects(Window& w) {
  destroyDeviceObjects(w);
  if (w.surface) VKT(kDestroySurface, vkDestroySurfaceKHR)(g.instance, w.surface, nullptr);
  w = Window{w.sdl};
}

// A device of the game's with its one queue.
bool createDevice(VkDevice* device, VkQueue* queue, std::string* why) {
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = g.family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  const char* deviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = deviceExtensions;
  TRY(vkCreateDevice(g.physical, &di, nullptr, device));
  vkGetDeviceQueue(*device, g.family, 0, queue);
  return true;
}

// What the game's frames record and wait with on its device.
bool createFrameObjects(std::string* why) {
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = g.family;
  TRY(vkCreateCommandPool(g.device, &pi, nullptr, &g.pool));
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = g.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  TRY(vkAllocateCommandBuffers(g.device, &ai, &g.cmd));
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  TRY(vkCreateFence(g.device, &fi, nullptr, &g.fence));
  return true;
}

void destroyFrameObjects() {
  vkDestroyFence(g.device, g.fence, nullptr);
  vkDestroyCommandPool(g.device, g.pool, nullptr);
  g.fence = VK_NULL_HANDLE;
  g.pool = VK_NULL_HANDLE;
  g.cmd = VK_NULL_HANDLE;
}

// At exit the host takes its Vulkan objects down in order, through the table.
void shutdown() {
  if (!g.active) return;
  g_presenter.stop();
  if (g.target.destroyContext) g.target.destroyContext();
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  if (g.otherDevice) {
    vkDeviceWaitIdle(g.otherDevice);
    vkDestroyDevice(g.otherDevice, nullptr);
  }
  if (g.second.sdl) destroyWindowObjects(g.second);
  destroyWindowObjects(g.main);
  destroyFrameObjects();
  vkDestroyDevice(g.device, nullptr);
  if (g.messenger)
    VKT(kDestroyDebugUtilsMessenger, vkDestroyDebugUtilsMessengerEXT)(g.instance, g.messenger, nullptr);
  vkDestroyInstance(g.instance, nullptr);
  g.active = false;
  failOnValidationErrors();
}

void barrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
             VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = srcAccess;
  b.dstAccessMask = dstAccess;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VKT(kCmdPipelineBarrier, vkCmdPipelineBarrier)(g.cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The host's own pass on an acquired image: cleared to its colour and left
// ready to present.
void recordClear(const Window& w, const VkClearColorValue& colour) {
  VkImage image = w.images[w.index];
  barrier(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  VKT(kCmdClearColorImage, vkCmdClearColorImage)(g.cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                                                 &range);
  barrier(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT,
          0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

bool acquire(Window& w) {
  VkResult r = VKT(kAcquireNextImage, vkAcquireNextImageKHR)(g.device, w.swapchain, UINT64_MAX, w.acquired,
                                                             VK_NULL_HANDLE, &w.index);
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    fprintf(stderr, "testhost: vkAcquireNextImageKHR failed with %d\n", int(r));
    return false;
  }
  return true;
}

}  // namespace

bool open(SDL_Window* window, const ContextTarget& target, std::string* why) {
  if (g.active) return true;
  g.target = target;
  g.main.sdl = window;

  unsigned n = 0;
  SDL_Vulkan_GetInstanceExtensions(window, &n, nullptr);
  std::vector<const char*> extensions(n);
  SDL_Vulkan_GetInstanceExtensions(window, &n, extensions.data());
  extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  std::vector<const char*> layers;
  const char* validation = hostSetting("vk_validation");
  if (!(validation && std::string(validation) == "off") && hasLayer("VK_LAYER_KHRONOS_validation"))
    layers.push_back("VK_LAYER_KHRONOS_validation");

  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "Vexmoor 2 stand-in";
  app.apiVersion = VK_API_VERSION_1_1;
  VkDebugUtilsMessengerCreateInfoEXT dbg{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  dbg.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  dbg.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                    VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  dbg.pfnUserCallback = onValidation;
  VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ii.pApplicationInfo = &app;
  ii.enabledExtensionCount = uint32_t(extensions.size());
  ii.ppEnabledExtensionNames = extensions.data();
  ii.enabledLayerCount = uint32_t(layers.size());
  ii.ppEnabledLayerNames = layers.data();
  TRY(vkCreateInstance(&ii, nullptr, &g.instance));
  if (!layers.empty()) fprintf(stderr, "testhost: Vulkan validation layer on\n");

  uint32_t count = 0;
  vkEnumeratePhysicalDevices(g.instance, &count, nullptr);
  if (count == 0) return fail(why, "no Vulkan device");
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(g.instance, &count, devices.data());
  g.physical = devices[0];

  // The table's instance-level entries are needed before the device exists.
  for (const Entry& e : kEntries)
    if (!e.device)
      host_vk_dispatch[e.slot / sizeof(void*)] = reinterpret_cast<void*>(vkGetInstanceProcAddr(g.instance, e.name));
  TRY(VKT(kCreateDebugUtilsMessenger, vkCreateDebugUtilsMessengerEXT)(g.instance, &dbg, nullptr, &g.messenger));

  uint32_t families = 0;
  VKT(kGetQueueFamilyProperties, vkGetPhysicalDeviceQueueFamilyProperties)(g.physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  VKT(kGetQueueFamilyProperties, vkGetPhysicalDeviceQueueFamilyProperties)(g.physical, &families, props.data());
  g.family = families;
  for (uint32_t i = 0; i < families; i++)
    if (props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      g.family = i;
      break;
    }
  if (g.family == families) return fail(why, "no graphics queue family");

  if (!createDevice(&g.device, &g.queue, why)) return false;
  const char* queues = hostSetting("vk_queues");
  if (queues && std::string(queues) == "split" && !createDevice(&g.otherDevice, &g.otherQueue, why)) return false;
  g.noGraphicsFamily = queues && std::string(queues) == "nographics";
  fillTable();

  VkSurfaceKHR probe = VK_NULL_HANDLE;
  if (!SDL_Vulkan_CreateSurface(window, g.instance, &probe))
    return fail(why, std::string("SDL_Vulkan_CreateSurface: ") + SDL_GetError());
  uint32_t formats = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(g.physical, probe, &formats, nullptr);
  std::vector<VkSurfaceFormatKHR> list(formats);
  vkGetPhysicalDeviceSurfaceFormatsKHR(g.physical, probe, &formats, list.data());
  if (list.empty()) return fail(why, "no surface format");
  g.formats = list;
  g.format = list[0];
  for (const VkSurfaceFormatKHR& f : list)
    if (f.format == VK_FORMAT_B8G8R8A8_UNORM) g.format = f;
  uint32_t modes = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(g.physical, probe, &modes, nullptr);
  std::vector<VkPresentModeKHR> modeList(modes);
  vkGetPhysicalDeviceSurfacePresentModesKHR(g.physical, probe, &modes, modeList.data());
  // Presents that reach the window at once make its pixels readable right after.
  if (std::find(modeList.begin(), modeList.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modeList.end())
    g.presentMode = VK_PRESENT_MODE_IMMEDIATE_KHR;
  vkDestroySurfaceKHR(g.instance, probe, nullptr);

  if (!createFrameObjects(why)) return false;
  if (!createWindowObjects(g.main, why)) return false;
  publish();
  g.active = true;
  atexit(shutdown);
  return true;
}

bool active() { return g.active; }
int width() { return int(g.main.extent.width); }
int height() { return int(g.main.extent.height); }
const std::vector<std::string>& validationErrors() { return g.validation; }
SDL_Window* secondWindow() { return g.second.sdl; }
int foreignHookCalls() { return g_foreignCreateCalls; }

// Submits the recorded frame and presents it through the table.
void submitAndPresent(bool second) {
  VkSemaphore waits[2] = {g.main.acquired, g.second.acquired};
  VkSemaphore signals[2] = {g.main.rendered, g.second.rendered};
  VkPipelineStageFlags stages[2] = {VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT};
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = second ? 2 : 1;
  si.pWaitSemaphores = waits;
  si.pWaitDstStageMask = stages;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &g.cmd;
  si.signalSemaphoreCount = second ? 2 : 1;
  si.pSignalSemaphores = signals;
  VKT(kQueueSubmit, vkQueueSubmit)(g.queue, 1, &si, g.fence);

  auto present = [](std::vector<Window*> windows) {
    std::vector<VkSemaphore> sems;
    std::vector<VkSwapchainKHR> chains;
    std::vector<uint32_t> indices;
    for (Window* w : windows) {
      sems.push_back(w->rendered);
      chains.push_back(w->swapchain);
      indices.push_back(w->index);
    }
    std::vector<VkResult> results(windows.size(), VK_SUCCESS);
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = uint32_t(sems.size());
    pi.pWaitSemaphores = sems.data();
    pi.swapchainCount = uint32_t(chains.size());
    pi.pSwapchains = chains.data();
    pi.pImageIndices = indices.data();
    pi.pResults = results.data();
    g_presentsStarted++;
    VkResult r = VKT(kQueuePresent, vkQueuePresentKHR)(g.queue, &pi);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) fprintf(stderr, "testhost: vkQueuePresentKHR failed with %d\n", int(r));
  };
  if (second && g.sharedPresent) {
    present({&g.main, &g.second});
  } else {
    present({&g.main});
    if (second) present({&g.second});
  }
  VKT(kQueueWaitIdle, vkQueueWaitIdle)(g.queue);
}

namespace {
// The end of a frame: a resize asked for during the frame is made now.
void endFrame() {
  g_inFrame = false;
  PendingResize pending = g_pendingResize;
  g_pendingResize = PendingResize{};
  std::string why;
  if (pending.asked && !resize(pending.width, pending.height, pending.swapchainToo, &why))
    fprintf(stderr, "testhost: resize at the frame's end: %s\n", why.c_str());
}
}  // namespace

namespace {
// The game's own pass: images acquired, cleared; false when none came.
bool recordFrame(bool second) {
  VKT(kWaitForFences, vkWaitForFences)(g.device, 1, &g.fence, VK_TRUE, UINT64_MAX);
  VKT(kResetFences, vkResetFences)(g.device, 1, &g.fence);
  if (!acquire(g.main) || (second && !acquire(g.second))) return false;

  VKT(kResetCommandBuffer, vkResetCommandBuffer)(g.cmd, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VKT(kBeginCommandBuffer, vkBeginCommandBuffer)(g.cmd, &bi);
  recordClear(g.main, {{0.25f, 0.5f, 0.75f, 1.0f}});
  if (second) recordClear(g.second, {{0.0f, 0.5f, 0.0f, 1.0f}});
  VKT(kEndCommandBuffer, vkEndCommandBuffer)(g.cmd);
  return true;
}
}  // namespace

void frame(const std::function<void()>& uiPass) {
  if (!g.active) return;
  g_inFrame = true;
  struct End {
    ~End() { endFrame(); }
  } end;
  // Threaded, the UI pass builds this frame while the present thread may
  // still present the last one. Minimised, the UI pass is all there is.
  if (g_threaded || g.minimised) {
    uiPass();
    g_presenter.waitIdle();
  }
  if (g.minimised) return;
  bool second = g.second.swapchain != VK_NULL_HANDLE;
  if (!recordFrame(second)) return;

  if (g_threaded) {
    g_presenter.post([second] { submitAndPresent(second); });
    return;
  }
  // The UI render pass builds the overlay's frame before the present.
  uiPass();
  submitAndPresent(second);
}

bool presentNow(std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g.minimised) return fail(why, "minimised");
  // Unthreaded, a frame holds its recorded pass until its own present.
  if (g_inFrame && !g_threaded) return fail(why, "inside a frame presented on the UI thread");
  g_presenter.waitIdle();
  bool second = g.second.swapchain != VK_NULL_HANDLE;
  if (!recordFrame(second)) return fail(why, "no image acquired");
  if (g_threaded) {
    g_presenter.post([second] { submitAndPresent(second); });
    g_presenter.waitIdle();
  } else {
    submitAndPresent(second);
  }
  return true;
}

bool minimise(bool destroySwapchain, std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame) return fail(why, "not inside a frame");
  if (g.minimised) return true;
  g_presenter.waitIdle();
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  g.restoredExtent = g.main.extent;
  g.minimised = true;
  if (destroySwapchain && g.main.swapchain) {
    VKT(kDestroySwapchain, vkDestroySwapchainKHR)(g.device, g.main.swapchain, nullptr);
    g.main.swapchain = VK_NULL_HANDLE;
    g.main.images.clear();
  }
  publish();
  return true;
}

bool restore(std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame) return fail(why, "not inside a frame");
  if (!g.minimised) return true;
  g.minimised = false;
  if (!g.main.swapchain &&
      !createSwapchain(g.main, int(g.restoredExtent.width), int(g.restoredExtent.height), why))
    return false;
  publish();
  return true;
}

bool setUsage(bool transferOnly, std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame || g.minimised) return fail(why, "not inside a frame or minimised");
  g_presenter.waitIdle();
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  g.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | (transferOnly ? 0 : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  if (!createSwapchain(g.main, int(g.main.extent.width), int(g.main.extent.height), why)) return false;
  publish();
  return true;
}

void submitToGraphicsQueue() {
  VkQueue queue = g.otherQueue ? g.otherQueue : g.queue;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE);
  vkQueueWaitIdle(queue);
}

void setThreaded(bool on) {
  g_presenter.waitIdle();
  g_threaded = on;
}

void waitPresented() { g_presenter.waitIdle(); }

void frameThen(const std::function<void()>& uiPass, const std::function<void()>& duringPresent) {
  int before = g_presentsStarted;
  frame(uiPass);
  if (g_threaded)
    while (g_presentsStarted == before) std::this_thread::yield();
  duringPresent();
}

bool resize(int w, int h, bool swapchainToo, std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame) {
    // The frame holds an acquired image of the swapchain: the game takes
    // the new size once the frame is presented.
    g_pendingResize = PendingResize{true, w, h, swapchainToo};
    return true;
  }
  g_presenter.waitIdle();
  SDL_SetWindowSize(g.main.sdl, w, h);
  if (!swapchainToo) return true;
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  if (!createSwapchain(g.main, w, h, why)) return false;
  publish();
  return true;
}

bool setFormat(int vkFormat, std::string* why) {
  VkFormat format = VkFormat(vkFormat);
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame) return fail(why, "not inside a frame");
  auto offered = std::find_if(g.formats.begin(), g.formats.end(),
                              [&](const VkSurfaceFormatKHR& f) { return f.format == format; });
  if (offered == g.formats.end()) return fail(why, "the window's surface does not offer format " + std::to_string(int(format)));
  g_presenter.waitIdle();
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  g.format = *offered;
  if (!createSwapchain(g.main, int(g.main.extent.width), int(g.main.extent.height), why)) return false;
  publish();
  return true;
}

bool switchDevice(std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  if (g_inFrame || g.minimised) return fail(why, "not inside a frame or minimised");
  g_presenter.waitIdle();
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  if (!createDevice(&device, &queue, why)) return false;
  // The old device's work ends and its objects go, the swapchains through
  // the table; the window surfaces and the render context stay.
  VKT(kDeviceWaitIdle, vkDeviceWaitIdle)(g.device);
  std::vector<Window*> windows = {&g.main};
  if (g.second.sdl) windows.push_back(&g.second);
  std::vector<VkExtent2D> extents;
  for (Window* w : windows) {
    extents.push_back(w->extent);
    destroyDeviceObjects(*w);
  }
  destroyFrameObjects();
  vkDestroyDevice(g.device, nullptr);
  // The new device's, with the table filled again from it.
  g.device = device;
  g.queue = queue;
  fillTable();
  if (!createFrameObjects(why)) return false;
  for (size_t i = 0; i < windows.size(); i++)
    if (!createDeviceObjects(*windows[i], int(extents[i].width), int(extents[i].height), why)) return false;
  publish();
  return true;
}

bool openSecondWindow(bool sharedPresent, std::string* why) {
  if (!g.active) return fail(why, "no Vulkan game");
  g.sharedPresent = sharedPresent;
  if (g.second.sdl) return true;
  g.second.sdl = SDL_CreateWindow("Vexmoor 2 stand-in, second view", 1040, 0, 200, 150,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  if (!g.second.sdl) return fail(why, std::string("SDL_CreateWindow: ") + SDL_GetError());
  return createWindowObjects(g.second, why);
}

bool readPixels(SDL_Window* window, int x0, int y0, int* w, int* h, std::vector<uint8_t>* rgb) {
  g_presenter.waitIdle();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  XSync(display, False);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, info.info.x11.window, &attrs)) return false;
  if (x0 < 0 || y0 < 0 || x0 >= attrs.width || y0 >= attrs.height) return false;
  if (*w <= 0 || x0 + *w > attrs.width) *w = attrs.width - x0;
  if (*h <= 0 || y0 + *h > attrs.height) *h = attrs.height - y0;
  XImage* image = XGetImage(display, info.info.x11.window, x0, y0, unsigned(*w), unsigned(*h), AllPlanes, ZPixmap);
  if (!image) return false;
  rgb->resize(size_t(*w) * *h * 3);
  for (int y = 0; y < *h; y++)
    for (int x = 0; x < *w; x++) {
      unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = rgb->data() + (size_t(y) * *w + x) * 3;
      out[0] = uint8_t((p & image->red_mask) >> 16);
      out[1] = uint8_t((p & image->green_mask) >> 8);
      out[2] = uint8_t(p & image->blue_mask);
    }
  XDestroyImage(image);
  return true;
}

}  // namespace hostvk
