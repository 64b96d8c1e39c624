// The host's Vulkan objects: the discovery that finds the host's global
// Vulkan dispatch table and the offsets of the handles inside its Vulkan
// render context, and the wrapper through which a renderer reads a live
// host context with those offsets.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

struct SDL_Window;
struct GLContextImpl;
struct FragmentCode;

// Opaque mirror of the host's dispatch table: 382 entry points; only the
// byte offsets below are used by the module.
struct VXRDispatchLoaderDynamicX {
  void* entries[382];
};
static_assert(sizeof(VXRDispatchLoaderDynamicX) == 3056, "the host's table is 3056 bytes");

struct VulkanRenderContext_SwapDataInfo {
  uint32_t gap0;
  uint32_t minImageCount;
  uint64_t gap8;
  VkSurfaceKHR surface;
  VkSurfaceFormatKHR m_VkSurfaceFormatKHR;  // 24: format, 28: colour space
  VkPresentModeKHR m_VkPresentModeKHR;      // 32
};
static_assert(sizeof(VulkanRenderContext_SwapDataInfo) == 40, "the host's swap data is 40 bytes");

extern VXRDispatchLoaderDynamicX* VXR2DynamicDispatchForVkInstance;
extern uint64_t Pos_VulkanRenderContext_VkInstance;
extern uint64_t Pos_VulkanRenderContext_VkDevice;
extern uint64_t Pos_VulkanRenderContext_VkPhysicalDevice;
extern uint64_t Pos_VulkanRenderContext_VkSwapchainKHR;
extern uint64_t Pos_VulkanRenderContext_swapdata;
extern uint64_t Pos_VulkanRenderContext_m_graphicQueue;
extern uint64_t Pos_VulkanRenderContext_m_presentQueue;

// Set once every record succeeded and the offsets passed their checks; a
// renderer must not read a host context before.
extern bool GUIVulkan_DiscoverySucceeded;

// Largest offset accepted for a field of the host's Vulkan render context.
constexpr uint64_t kVulkanContextMaxOffset = 4096;

extern FragmentCode fragCode_findDynamicDispatchForVkInstance_code;
#ifndef _WIN32
extern FragmentCode fragCode_VulkanRenderContext_VkInstance_code_LINUX2;
#endif
extern FragmentCode fragCode_VulkanRenderContext_VkInstance_code;
extern FragmentCode fragCode_VulkanRenderContext_VkDevice_code;
extern FragmentCode fragCode_VulkanRenderContext_VkPhysicalDevice_code;
extern FragmentCode fragCode_VulkanRenderContext_VkSwapchainKHR_code;
extern FragmentCode fragCode_VulkanRenderContext_SwapData_code;
extern FragmentCode fragCode_VulkanRenderContext_VkQueue_present_code;
extern FragmentCode fragCode_VulkanRenderContext_VkQueue_code;

class VulkanRenderContextWrapper {
 public:
  explicit VulkanRenderContextWrapper(void* host) : dataptr(static_cast<uint8_t*>(host)) {}

  virtual uint32_t getSDLWindow_width();
  virtual uint32_t getSDLWindow_height();
  virtual SDL_Window* getSDLWindow();
  virtual VkDevice getVkDevice();
  virtual VkInstance getVkInstance();
  virtual VkPhysicalDevice getVkPhysicalDevice();
  virtual uint32_t getGraphicQueueFamily();
  virtual uint32_t getPresentQueueFamily();
  virtual VkQueue getGraphicQueue();
  virtual VkQueue getPresentQueue();
  virtual VkSwapchainKHR getVkSwapchainKHR();
  virtual VkFormat getSwapchain_imageFormat();
  virtual VkColorSpaceKHR getImageColorSpace();
  virtual ~VulkanRenderContextWrapper() = default;
  // The surface of the host's window, as its swap-data record holds it
  // (null without a record).
  VkSurfaceKHR getSwapchain_surface();

  uint8_t* dataptr;

  static uint32_t posSDLWindow;
  static uint32_t posSDLWindow_width;
  static uint32_t posSDLWindow_height;
  static uint32_t posVkDevice;
  static uint32_t posVkPhysicalDevice;
  static uint32_t posVkInstance;
  static uint32_t posVkSurfaceKHR_fromSDL_CreateSurface;
  static uint32_t posGraphicQueueFamily;
  static uint32_t posPresentQueueFamily;
  static uint32_t posGraphicQueue;
  static uint32_t posPresentQueue;
  static uint32_t posVkSwapchainKHR;
  static uint32_t posVulkanRenderContext_SwapDataInfoPtr;

 private:
  template <typename T>
  T read(uint32_t offset) const;
  VulkanRenderContext_SwapDataInfo* swapData() const;
};

// 0: every record found and the wrapper's offsets set; 1: a record failed
// (logged), offsets untouched.
int GUIVulkan_Setup();

// The Vulkan renderer's entry points used by the driver
// (ZelvixVulkanRender.cpp): its start (0 = started) and its teardown.
int GUI_Render_InitVulkan(GLContextImpl* ctx);
void GUIVulkan_Destroy();
// Once per overlay frame on the UI thread, with the host's current Vulkan
// context: a renderer the host no longer draws through (ZelvixVulkanRender::
// Current) is replaced by a new start on what the context names now, so
// that the next present draws again. 0 = running (or nothing to follow),
// 1 = the new start failed (logged) and no renderer is left.
int GUIVulkan_FollowContext(GLContextImpl* ctx);
// The host destroys the Vulkan render context at this address: the
// renderer goes, without waiting on the game's queue or device.
void GUIVulkan_ContextEnds(void* hostContext);
