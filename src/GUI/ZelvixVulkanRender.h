// The overlay's Vulkan renderer: it draws Dear ImGui's frame into the
// host's swapchain images just before the host presents them. It owns no
// window, device, queue or swapchain of its own: it reads them from the
// host's live render context, loads its own entry points for the host's
// instance and device, and takes over two entries of the host's dispatch
// table (swapchain creation and present).
#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>
#include <list>
#include <vector>

#include "GUI/GUIVulkan.h"

struct GLContextImpl;
struct ImDrawData;
struct ImVec4;

// Byte offsets of the entries the renderer reads or replaces in the host's
// dispatch table.
constexpr size_t kHostTable_vkBindImageMemory = 96;
constexpr size_t kHostTable_vkCreateSwapchainKHR = 1360;
constexpr size_t kHostTable_vkQueuePresentKHR = 2768;

// Value GetVulkanMemoryType gives when no memory type fits.
constexpr uint32_t kNoMemoryType = 0xFFFFFFFF;

extern const uint32_t __glsl_shader_vert_spv[324];
extern const uint32_t __glsl_shader_frag_spv[193];

// One overlay pass in flight: its command buffer, synchronisation and the
// vertex and index buffers it drew from. All zero when made.
struct ZelvixVulkanRender_FrameRenderData {
  VkCommandBuffer command_buffer;
  VkSemaphore cross_engine_semaphore;  // present queue -> graphics queue, when they differ
  VkSemaphore semaphore;               // signalled by the pass; the present waits on it
  VkFence fence;                       // signalled when the pass has finished
  VkDeviceMemory VertexBufferMemory;
  VkDeviceMemory IndexBufferMemory;
  VkDeviceSize VertexBufferSize;
  VkDeviceSize IndexBufferSize;
  VkBuffer VertexBuffer;
  VkBuffer IndexBuffer;
};

class ZelvixVulkanRender {
 public:
  ZelvixVulkanRender(GLContextImpl* glctx, void* hostContext);
  ~ZelvixVulkanRender();
  ZelvixVulkanRender(const ZelvixVulkanRender&) = delete;
  ZelvixVulkanRender& operator=(const ZelvixVulkanRender&) = delete;

  void Checkpoint(const char* msg);
  // True when the entry points loaded for the host's device (nothing else
  // may be used when false).
  bool Loaded() const { return loaded; }

  bool Install();
  bool InitRenderPass();
  void FreeRenderPass();
  bool InitSwapchain(const VkSwapchainCreateInfoKHR* pCreateInfo, VkSwapchainKHR* pSwapchain);
  void FreeSwapchain();
  ZelvixVulkanRender_FrameRenderData* CreateOrReuseFrameData();
  ZelvixVulkanRender_FrameRenderData* Render(VkQueue queue, uint32_t image_index, const VkSemaphore* wait_semaphores,
                                             uint32_t wait_semaphores_cnt);
  VkResult Present(VkQueue queue, const VkPresentInfoKHR* pPresentInfo);
  // Whether a present of this swapchain image is one the renderer draws into.
  bool Draws(VkSwapchainKHR swapchain, uint32_t image_index) const;

  static VkResult VKAPI_CALL Hook_vkCreateSwapchainKHR(VkDevice device, const VkSwapchainCreateInfoKHR* pCreateInfo,
                                                       const VkAllocationCallbacks* pAllocator,
                                                       VkSwapchainKHR* pSwapchain);
  static VkResult VKAPI_CALL Hook_vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* pPresentInfo);

  void FindQueues() {}
  VkSurfaceFormatKHR SelectSurfaceFormat(VkPhysicalDevice physical_device, VkSurfaceKHR surface);

  // Drawing (ZelvixVulkanDraw.cpp).
  bool InitShaders();
  void FreeShaders();
  bool InitFonts();
  void FreeFonts();
  bool CreateFontsTexture(VkCommandBuffer command_buffer);
  uint32_t GetVulkanMemoryType(VkMemoryPropertyFlags properties, uint32_t type_bits);
  bool CreateOrResizeBuffer(VkBuffer& buffer, VkDeviceMemory& buffer_memory, VkDeviceSize& p_buffer_size,
                            size_t new_size, VkBufferUsageFlagBits usage);
  void SetupRenderState(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb, int fb_width, int fb_height);
  void RenderDrawData(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb);

  // Every checked Vulkan call's result passes here: a failure is logged
  // with the call's text and line, and the caller decides what to skip.
  VkResult Check(VkResult result, const char* call, int line);

  bool isInitOk = false;
  bool debug = false;
  vk::DispatchLoaderDynamic vulkandldi;
  VulkanRenderContextWrapper* vxr_vkctx_wrapper = nullptr;
  GLContextImpl* vxr_glctx = nullptr;
  uint32_t swapchain_width = 0;
  uint32_t swapchain_height = 0;
  VkAllocationCallbacks* vAllocator = nullptr;

  // Destroys a device object if there is one, and forgets it.
  template <typename Handle, typename Destroy>
  void release(Handle& handle, Destroy destroy) {
    if (handle) destroy(vxr_vkctx_wrapper->getVkDevice(), handle, vAllocator);
    handle = VK_NULL_HANDLE;
  }
  VkSampler m_fontSampler = VK_NULL_HANDLE;
  VkDeviceMemory m_FontMemory = VK_NULL_HANDLE;
  VkImage m_FontImage = VK_NULL_HANDLE;
  VkImageView m_FontView = VK_NULL_HANDLE;
  VkDeviceMemory m_FontUploadBufferMemory = VK_NULL_HANDLE;
  VkBuffer m_FontUploadBuffer = VK_NULL_HANDLE;
  VkDescriptorPool m_DescriptorPool = VK_NULL_HANDLE;
  VkDescriptorSetLayout m_DescriptorSetLayout = VK_NULL_HANDLE;
  VkDescriptorSet m_DescriptorSet = VK_NULL_HANDLE;
  VkPipelineLayout m_PipelineLayout = VK_NULL_HANDLE;
  VkPipeline m_Pipeline = VK_NULL_HANDLE;
  VkRenderPass m_RenderPass = VK_NULL_HANDLE;
  uint32_t imagecount = 0;
  std::vector<VkImage> m_images;
  std::vector<VkImageView> image_views;
  std::vector<VkFramebuffer> framebuffers;
  VkCommandPool m_command_pool = VK_NULL_HANDLE;
  std::list<ZelvixVulkanRender_FrameRenderData*> m_listFRD;

  // The swapchain whose images the objects above were made for.
  VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
  // The font texture was uploaded and its descriptor written: draws may
  // sample it.
  bool m_fontReady = false;

 private:
  bool loaded = false;
};

// A checked call: announced first when debug is set, its result through Check.
#define VK_CHECKED(call) \
  Check(((debug ? msglog(4, "Zelvix VULKAN line %i: %s\n", __LINE__, #call) : (void)0), (call)), #call, __LINE__)

// The current renderer, null when none.
extern ZelvixVulkanRender* curZelvixVulkanRender;
extern PFN_vkCreateSwapchainKHR org_vkCreateSwapchainKHR;
extern PFN_vkQueuePresentKHR org_vkQueuePresentKHR;

// The end of each overlay frame on the UI thread: the draw data is copied,
// and presents draw that copy, never the lists the next frame rebuilds.
void GUIVulkan_FrameEnded(const ImDrawData* draw_data);

// ---- pure parts of the drawing, shared with the tests ------------------------------------

// The size a buffer for new_size bytes gets: whole 256-byte blocks; 0 for 0.
VkDeviceSize ZelvixVulkan_BufferSize(size_t new_size);
// The first memory type index allowed by type_bits that has every flag of
// properties, or kNoMemoryType.
uint32_t ZelvixVulkan_FindMemoryType(const VkPhysicalDeviceMemoryProperties& props, VkMemoryPropertyFlags properties,
                                     uint32_t type_bits);
// A draw command's clip rectangle in framebuffer pixels: false when it lies
// wholly outside; otherwise the scissor, its left and top clamped to 0.
bool ZelvixVulkan_ClipToScissor(const ImVec4& clip, float off_x, float off_y, float scale_x, float scale_y,
                                int fb_width, int fb_height, VkRect2D* scissor);
