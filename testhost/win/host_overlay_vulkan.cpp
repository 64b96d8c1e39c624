// The Windows stand-in's Vulkan game (host_overlay_vulkan.h): a real
// instance, device and swapchain through wine's Vulkan on the software
// rasteriser. The game creates its swapchain and presents only through its
// dispatch table, where the module hooks both. Scenarios read the window's
// pixels from the screen, as the X server shows them.
#include "host_overlay_vulkan.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <windows.h>

#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <SDL2/SDL_vulkan.h>

// Vulkan's structures are started as {sType}, the rest zero.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cstring>
#include <vector>

namespace winvk {
namespace {

// Byte offsets in the host's dispatch table that the module knows.
constexpr size_t kBindImageMemory = 96;
// Each offset divided by 8 gives a pointer slot in the table: 96 is slot 12, 1360 is slot 170 and
// 2768 is slot 346.
constexpr size_t kCreateSwapchain = 1360;
constexpr size_t kQueuePresent = 2768;

// Instance-level entry points, loaded through vkGetInstanceProcAddr once the instance exists.
#define VK_FUNCTIONS(X)                                                                                      \
  X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceQueueFamilyProperties)                                 \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                      \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkCreateDevice)                                                 \
  X(vkGetDeviceProcAddr) X(vkDestroySurfaceKHR) X(vkDestroyInstance)
// Device-level entry points, loaded through vkGetDeviceProcAddr once the device exists.
#define VK_DEVICE_FUNCTIONS(X)                                                                               \
  X(vkGetDeviceQueue) X(vkCreateSwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkCreateCommandPool)             \
  X(vkAllocateCommandBuffers) X(vkCreateFence) X(vkCreateSemaphore) X(vkAcquireNextImageKHR)                 \
  X(vkWaitForFences) X(vkResetFences) X(vkResetCommandBuffer) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) \
  X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkQueueSubmit)                \
  X(vkQueueWaitIdle) X(vkQueuePresentKHR)                                                                   \
  X(vkBindImageMemory) X(vkDeviceWaitIdle) X(vkDestroySwapchainKHR) X(vkDestroySemaphore) X(vkDestroyFence)   \
  X(vkDestroyCommandPool) X(vkDestroyDevice)

// Each listed name becomes a null pointer of its own PFN type, for example PFN_vkCreateDevice
// vkCreateDevice.
#define DECLARE(name) PFN_##name name = nullptr;
VK_FUNCTIONS(DECLARE)
VK_DEVICE_FUNCTIONS(DECLARE)
#undef DECLARE

bool g_active = false;
// The host's render-context bytes, its swap-data record and its dispatch table, as handed to open.
Target g_target{};
VkInstance g_instance = VK_NULL_HANDLE;
VkSurfaceKHR g_surface = VK_NULL_HANDLE;
VkPhysicalDevice g_physical = VK_NULL_HANDLE;
VkDevice g_device = VK_NULL_HANDLE;
VkQueue g_queue = VK_NULL_HANDLE;
uint32_t g_family = 0;
VkSwapchainKHR g_swapchain = VK_NULL_HANDLE;
VkExtent2D g_extent{};
std::vector<VkImage> g_images;
VkCommandPool g_pool = VK_NULL_HANDLE;
VkCommandBuffer g_cmd = VK_NULL_HANDLE;
VkFence g_fence = VK_NULL_HANDLE;
VkSemaphore g_acquired = VK_NULL_HANDLE, g_rendered = VK_NULL_HANDLE;
SDL_Window* g_window = nullptr;

// Writes value at a byte offset of the host's render context. memcpy allows offsets that are not
// aligned for T.
template <typename T>
void put(size_t offset, T value) {
  memcpy(g_target.object + offset, &value, sizeof value);
}

// Records a layout change of the image's single colour level and layer, with all-commands stages
// on both sides.
void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
             VkAccessFlags dst) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
}

// Stores the failing step's name for the caller and returns false, so every error path is a single
// return.
bool fail(std::string* why, const char* what) {
  *why = what;
  return false;
}

}  // namespace

// On success every handle, the table slots and the host's context fields are filled in, and
// active() turns true. On failure why names the step, active() stays false, and whatever was
// created before the failure stays in the globals for close.
bool open(SDL_Window* window, const Target& target, std::string* why) {
  g_target = target;
  g_window = window;
  // SDL supplies the loader entry point. vkCreateInstance is a global command, so it is looked up
  // with a null instance.
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
  if (!gipa) return fail(why, "no vkGetInstanceProcAddr");
  unsigned count = 0;
  // Two-call pattern: first the count, then the names that SDL needs for its surface on this
  // window.
  SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr);
  std::vector<const char*> extensions(count);
  SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data());
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = count;
  ici.ppEnabledExtensionNames = extensions.data();
  auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"));
  if (!createInstance || createInstance(&ici, nullptr, &g_instance) != VK_SUCCESS) return fail(why, "vkCreateInstance");
// Instance functions can be looked up only after the instance exists.
#define LOAD(name) name = reinterpret_cast<PFN_##name>(gipa(g_instance, #name));
  VK_FUNCTIONS(LOAD)
#undef LOAD
  if (!SDL_Vulkan_CreateSurface(window, g_instance, &g_surface)) return fail(why, "SDL_Vulkan_CreateSurface");
  uint32_t n = 1;
  // n = 1 takes only the first device. VK_INCOMPLETE is a positive result, so the check below
  // still accepts it.
  if (vkEnumeratePhysicalDevices(g_instance, &n, &g_physical) < 0 || n == 0) return fail(why, "no physical device");
  uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(g_physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> props(families);
  vkGetPhysicalDeviceQueueFamilyProperties(g_physical, &families, props.data());
  bool found = false;
  // The first family that can both draw and present to this surface wins. The comma expression
  // records it and stops the loop.
  for (uint32_t i = 0; i < families && !found; i++) {
    VkBool32 present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(g_physical, i, g_surface, &present);
    if ((props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) g_family = i, found = true;
  }
  if (!found) return fail(why, "no queue family that draws and presents");
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = g_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  const char* swapchainExtension = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = &swapchainExtension;
  if (vkCreateDevice(g_physical, &dci, nullptr, &g_device) != VK_SUCCESS) return fail(why, "vkCreateDevice");
// Device functions are taken from the device itself and no longer from the instance.
#define LOAD(name) name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(g_device, #name));
  VK_DEVICE_FUNCTIONS(LOAD)
#undef LOAD
  vkGetDeviceQueue(g_device, g_family, 0, &g_queue);

  // The table: what the module checks and hooks, the present the game's own.
  g_target.table[kBindImageMemory / 8] = reinterpret_cast<void*>(vkBindImageMemory);
  // The present slot keeps the real vkQueuePresentKHR. A hook placed in any of these slots
  // replaces what frame and open call through them.
  g_target.table[kCreateSwapchain / 8] = reinterpret_cast<void*>(vkCreateSwapchainKHR);
  g_target.table[kQueuePresent / 8] = reinterpret_cast<void*>(vkQueuePresentKHR);

  VkSurfaceCapabilitiesKHR caps{};
  vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g_physical, g_surface, &caps);
  g_extent = caps.currentExtent;
  // A current extent of UINT32_MAX means the swapchain decides the size, so the window's drawable
  // size is used instead.
  if (g_extent.width == UINT32_MAX) SDL_Vulkan_GetDrawableSize(window, reinterpret_cast<int*>(&g_extent.width),
                                                               reinterpret_cast<int*>(&g_extent.height));
  VkSwapchainCreateInfoKHR sci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  sci.surface = g_surface;
  // At least two images, capped by the surface maximum when it has one (0 means no limit).
  // Example: minimum 1 and maximum 1 gives 1.
  sci.minImageCount = std::max(caps.minImageCount, 2u);
  if (caps.maxImageCount) sci.minImageCount = std::min(sci.minImageCount, caps.maxImageCount);
  sci.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
  sci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  sci.imageExtent = g_extent;
  sci.imageArrayLayers = 1;
  sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  sci.preTransform = caps.currentTransform;
  sci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
  sci.clipped = VK_TRUE;
  // The swapchain is created through the table slot, the game's way, so whatever that slot holds
  // at this point does the creation.
  auto create = reinterpret_cast<PFN_vkCreateSwapchainKHR>(g_target.table[kCreateSwapchain / 8]);
  if (create(g_device, &sci, nullptr, &g_swapchain) != VK_SUCCESS) return fail(why, "vkCreateSwapchainKHR");
  uint32_t images = 0;
  vkGetSwapchainImagesKHR(g_device, g_swapchain, &images, nullptr);
  g_images.resize(images);
  vkGetSwapchainImagesKHR(g_device, g_swapchain, &images, g_images.data());

  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = g_family;
  vkCreateCommandPool(g_device, &pci, nullptr, &g_pool);
  VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cai.commandPool = g_pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  vkAllocateCommandBuffers(g_device, &cai, &g_cmd);
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  // The fence starts signalled so the first frame's wait returns at once.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  vkCreateFence(g_device, &fci, nullptr, &g_fence);
  VkSemaphoreCreateInfo semci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  vkCreateSemaphore(g_device, &semci, nullptr, &g_acquired);
  vkCreateSemaphore(g_device, &semci, nullptr, &g_rendered);

  // The render context at the Windows host's offsets, and its swap data.
  put<SDL_Window*>(64, window);
  // The context's width and height are overwritten with the swapchain extent, which can differ
  // from the size that prepareOverlay wrote.
  put<uint32_t>(56, g_extent.width);
  put<uint32_t>(60, g_extent.height);
  put<VkInstance>(80, g_instance);
  put<VkDevice>(96, g_device);
  put<VkPhysicalDevice>(104, g_physical);
  put<uint32_t>(216, g_family);
  put<uint32_t>(224, g_family);
  put<VkQueue>(232, g_queue);
  put<VkQueue>(240, g_queue);
  put<VkSwapchainKHR>(432, g_swapchain);
  // The swap-data record reports the same format and colour space the swapchain was created with,
  // at 24 and 28.
  put<void*>(1784, g_target.swapData);
  uint32_t format = VK_FORMAT_B8G8R8A8_UNORM, colorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  memcpy(static_cast<uint8_t*>(g_target.swapData) + 24, &format, 4);
  memcpy(static_cast<uint8_t*>(g_target.swapData) + 28, &colorSpace, 4);
  g_active = true;
  return true;
}

// Waits for the device to go idle before destroying anything. Children go first, then the device,
// then the surface and instance, each only if it was created.
void close() {
  if (g_device) {
    vkDeviceWaitIdle(g_device);
    if (g_swapchain) vkDestroySwapchainKHR(g_device, g_swapchain, nullptr);
    vkDestroySemaphore(g_device, g_rendered, nullptr);
    vkDestroySemaphore(g_device, g_acquired, nullptr);
    vkDestroyFence(g_device, g_fence, nullptr);
    vkDestroyCommandPool(g_device, g_pool, nullptr);  // with its command buffer
    vkDestroyDevice(g_device, nullptr);
  }
  // The surface belongs to the instance, so it has to go before the instance.
  if (g_surface) vkDestroySurfaceKHR(g_instance, g_surface, nullptr);
  if (g_instance) vkDestroyInstance(g_instance, nullptr);
  g_active = false;
  g_device = VK_NULL_HANDLE;
  g_surface = VK_NULL_HANDLE;
  g_instance = VK_NULL_HANDLE;
}

bool active() { return g_active; }
int width() { return int(g_extent.width); }
int height() { return int(g_extent.height); }

// Per frame: wait for the previous submit, acquire an image, clear it, submit, run the UI pass,
// present through the table, then wait for the queue to go idle.
void frame(void (*uiPass)()) {
  vkWaitForFences(g_device, 1, &g_fence, VK_TRUE, UINT64_MAX);
  vkResetFences(g_device, 1, &g_fence);
  uint32_t index = 0;
  // If acquiring fails, the frame ends here, and the UI pass and the present are skipped.
  if (vkAcquireNextImageKHR(g_device, g_swapchain, UINT64_MAX, g_acquired, VK_NULL_HANDLE, &index) < 0) return;
  VkImage image = g_images[index];
  VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  vkResetCommandBuffer(g_cmd, 0);
  vkBeginCommandBuffer(g_cmd, &begin);
  // UNDEFINED as the old layout discards the image's contents, which is fine because the whole
  // image is cleared next.
  barrier(g_cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT);
  VkClearColorValue clear{};
  // On the UNORM format this clear comes out roughly as red 64, green 128, blue 191 in the
  // presented image.
  clear.float32[0] = 0.25f;
  clear.float32[1] = 0.5f;
  clear.float32[2] = 0.75f;
  clear.float32[3] = 1.0f;
  VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(g_cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1, &range);
  barrier(g_cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  vkEndCommandBuffer(g_cmd);
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &g_acquired;
  submit.pWaitDstStageMask = &stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &g_cmd;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &g_rendered;
  // The fence signals when this submit finishes, which the next frame's wait depends on.
  vkQueueSubmit(g_queue, 1, &submit, g_fence);

  // The UI pass runs after the clear is submitted and before the present, so anything it does
  // falls between the two.
  uiPass();

  VkPresentInfoKHR present{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &g_rendered;
  present.swapchainCount = 1;
  present.pSwapchains = &g_swapchain;
  present.pImageIndices = &index;
  // Presenting through slot 346 lets a hook installed there see every present the game makes.
  auto presentThroughTable = reinterpret_cast<PFN_vkQueuePresentKHR>(g_target.table[kQueuePresent / 8]);
  presentThroughTable(g_queue, &present);
  // Waiting for idle means the single command buffer and both semaphores are free again before the
  // next frame reuses them.
  vkQueueWaitIdle(g_queue);
}

bool pixel(int x, int y, uint8_t rgb[3]) {
  // x and y are client coordinates, checked against the swapchain extent. For example, x equal to
  // the width is rejected.
  if (x < 0 || y < 0 || uint32_t(x) >= g_extent.width || uint32_t(y) >= g_extent.height) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(g_window, &info)) return false;
  POINT at{x, y};
  // The point is moved to screen coordinates and read from the screen, so the result is what is
  // shown there, including anything that covers the window.
  ClientToScreen(info.info.win.window, &at);
  HDC screen = GetDC(nullptr);
  COLORREF c = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  // GetPixel reports CLR_INVALID when the point cannot be read, and then no colour is returned.
  if (c == CLR_INVALID) return false;
  rgb[0] = GetRValue(c);
  rgb[1] = GetGValue(c);
  rgb[2] = GetBValue(c);
  return true;
}

}  // namespace winvk
