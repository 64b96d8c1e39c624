// The overlay's Vulkan renderer: it draws Dear ImGui's frame into the
// host's swapchain images just before the host presents them. It owns no
// window, device, queue or swapchain of its own: it reads them from the
// host's live render context, loads its own entry points for the host's
// instance and device, and takes over two entries of the host's dispatch
// table (swapchain creation and present). What it draws in each pass is its
// drawing half's (ZelvixVulkanDraw.h).
#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <list>
#include <vector>

#include "GUI/GUIVulkan.h"
#include "GUI/ZelvixVulkanDraw.h"

struct GLContextImpl;
struct ImDrawData;

// Byte offsets of the entries the renderer reads or replaces in the host's
// dispatch table.
constexpr size_t kHostTable_vkBindImageMemory = 96;
constexpr size_t kHostTable_vkCreateSwapchainKHR = 1360;
constexpr size_t kHostTable_vkDestroySwapchainKHR = 1640;
constexpr size_t kHostTable_vkQueuePresentKHR = 2768;

class ZelvixVulkanRender : public ZelvixVulkanDraw {
 public:
  ZelvixVulkanRender(GLContextImpl* glctx, void* hostContext);
  ~ZelvixVulkanRender();
  ZelvixVulkanRender(const ZelvixVulkanRender&) = delete;
  ZelvixVulkanRender& operator=(const ZelvixVulkanRender&) = delete;

  // True when the entry points loaded for the host's device (nothing else
  // may be used when false).
  bool Loaded() const { return loaded; }

  bool Install();
  bool InitRenderPass();
  void FreeRenderPass();
  // Builds the objects for a swapchain: the one being made, or (without
  // create info) the host's current one. A host with no swapchain or one of
  // no size (a minimised game) gets nothing built: the renderer waits for
  // the next swapchain, or builds at the first present once the host's own
  // has a size again (BuildAtPresent).
  bool InitSwapchain(const VkSwapchainCreateInfoKHR* pCreateInfo, VkSwapchainKHR* pSwapchain);
  bool BuildAtPresent(VkSwapchainKHR swapchain);
  void FreeSwapchain();
  ZelvixVulkanRender_FrameRenderData* CreateOrReuseFrameData();
  ZelvixVulkanRender_FrameRenderData* Render(VkQueue queue, uint32_t image_index, const VkSemaphore* wait_semaphores,
                                             uint32_t wait_semaphores_cnt);
  VkResult Present(VkQueue queue, const VkPresentInfoKHR* pPresentInfo);
  // Whether the host still draws through this renderer: its context names
  // the device the renderer was made for, and its table holds neither the
  // present the hook displaced nor that device's own where the hook was. A
  // game that moves to another device under the same render context, or
  // sets its table up again, fills the table from its device over the
  // hooks. Under g_renderLock.
  bool Current() const;
  // Whether a swapchain being made replaces the one the renderer draws in
  // (same surface, or made from it), rather than serving another window.
  bool Follows(const VkSwapchainCreateInfoKHR* pCreateInfo) const;
  // Whether a present of this swapchain image is one the renderer draws into.
  bool Draws(VkSwapchainKHR swapchain, uint32_t image_index) const;

  static VkResult VKAPI_CALL Hook_vkCreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR* pCreateInfo,
                                                       const VkAllocationCallbacks* pAllocator,
                                                       VkSwapchainKHR* pSwapchain);
  static VkResult VKAPI_CALL Hook_vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* pPresentInfo);
  static void VKAPI_CALL Hook_vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                    const VkAllocationCallbacks* pAllocator);

  void FindQueues() {}
  VkSurfaceFormatKHR SelectSurfaceFormat(VkPhysicalDevice physical_device, VkSurfaceKHR surface);

  // Records the font texture's upload into a frame record of its own; the
  // first overlay pass submits it to its present's queue (SubmitFontUpload).
  bool InitFonts();
  bool SubmitFontUpload(VkQueue queue);
  // The family of a queue the host's context names (its present or its
  // graphics queue); false for any other queue.
  bool QueueFamilyOf(VkQueue queue, uint32_t* family);
  // Whether queues of the family can run the overlay's pass.
  bool FamilyDraws(uint32_t family);
  // Logs once per swapchain that the overlay draws nothing on it, and why.
  void RefuseSwapchain(VkSwapchainKHR swapchain, const char* why);
  // Waits for the GPU to finish every submission of the frame records.
  void WaitForFrames();

  bool isInitOk = false;
  GLContextImpl* vxr_glctx = nullptr;
  uint32_t imagecount = 0;
  std::vector<VkImage> m_images;
  std::vector<VkImageView> image_views;
  std::vector<VkFramebuffer> framebuffers;
  VkCommandPool m_command_pool = VK_NULL_HANDLE;
  std::list<ZelvixVulkanRender_FrameRenderData*> m_listFRD;

  // The swapchain whose images the objects above were made for.
  VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
  // The surface of the window it draws in; kept across rebuilds.
  VkSurfaceKHR m_surface = VK_NULL_HANDLE;
  // The recorded font upload that no pass has submitted yet, or null.
  ZelvixVulkanRender_FrameRenderData* m_fontUpload = nullptr;
  // The queue family the command pool was made for: the family of the
  // host's present queue. The passes go only to a present's own queue, and
  // only when it is of this family.
  uint32_t m_queueFamily = 0;

 private:
  bool loaded = false;
};

// The current renderer, null when none.
extern ZelvixVulkanRender* curZelvixVulkanRender;
extern PFN_vkCreateSwapchainKHR org_vkCreateSwapchainKHR;
extern PFN_vkQueuePresentKHR org_vkQueuePresentKHR;
extern PFN_vkDestroySwapchainKHR org_vkDestroySwapchainKHR;

// The end of each overlay frame on the UI thread: the draw data is copied,
// and presents draw that copy, never the lists the next frame rebuilds.
void GUIVulkan_FrameEnded(const ImDrawData* draw_data);

