// The drawing half of the overlay's Vulkan renderer: the pipeline with its
// shaders, sampler and descriptor set, the font texture, the per-pass
// vertex and index buffers, and the recording of Dear ImGui's draw lists
// into the render pass it is given. It knows the host's device only through
// the entry points, the device and the context it is handed; the renderer
// (ZelvixVulkanRender.h), which owns the swapchain, the passes and the
// hooks, is built on it and calls it, never the other way round.
#pragma once

#include <vulkan/vulkan.hpp>

#include <cstdint>

#include "GUI/GUIVulkan.h"

struct ImDrawData;
struct ImVec4;

// Value GetVulkanMemoryType gives when no memory type fits.
constexpr uint32_t kNoMemoryType = 0xFFFFFFFF;

extern const uint32_t __glsl_shader_vert_spv[324];
constexpr size_t kFragmentProgramWords = 299;
extern const uint32_t __glsl_shader_frag_spv[kFragmentProgramWords];

// One overlay pass in flight: its command buffer, synchronisation and the
// vertex and index buffers it drew from. All zero when made.
struct ZelvixVulkanRender_FrameRenderData {
  VkCommandBuffer command_buffer;
  VkSemaphore semaphore;               // signalled by the pass; the present waits on it
  VkFence fence;                       // signalled when the pass has finished
  VkDeviceMemory VertexBufferMemory;
  VkDeviceMemory IndexBufferMemory;
  VkDeviceSize VertexBufferSize;
  VkDeviceSize IndexBufferSize;
  VkBuffer VertexBuffer;
  VkBuffer IndexBuffer;
  bool submitted;  // its fence went with a submission: it will be signalled
};

class ZelvixVulkanDraw {
 public:
  ZelvixVulkanDraw() = default;
  ZelvixVulkanDraw(const ZelvixVulkanDraw&) = delete;
  ZelvixVulkanDraw& operator=(const ZelvixVulkanDraw&) = delete;

  void Checkpoint(const char* msg);
  // Every checked Vulkan call's result passes here: a failure is logged
  // with the call's text and line, and the caller decides what to skip.
  VkResult Check(VkResult result, const char* call, int line);

  // Needs m_RenderPass (the pipeline is made for it).
  bool InitShaders();
  void FreeShaders();
  void FreeFonts();
  // Records the font upload into command_buffer; false when a step failed.
  bool CreateFontsTexture(VkCommandBuffer command_buffer);
  uint32_t GetVulkanMemoryType(VkMemoryPropertyFlags properties, uint32_t type_bits);
  bool CreateOrResizeBuffer(VkBuffer& buffer, VkDeviceMemory& buffer_memory, VkDeviceSize& p_buffer_size,
                            size_t new_size, VkBufferUsageFlagBits usage);
  void SetupRenderState(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb, int fb_width, int fb_height);
  // Records the draw lists into rb's command buffer, inside the render pass
  // the caller began; nothing for draw data of another size than the target.
  void RenderDrawData(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb);

  // Destroys a device object if there is one, and forgets it.
  template <typename Handle, typename Destroy>
  void release(Handle& handle, Destroy destroy) {
    if (handle) destroy(m_device, handle, vAllocator);
    handle = VK_NULL_HANDLE;
  }

  // ---- the device and the target, set by the renderer ----
  bool debug = false;
  vk::DispatchLoaderDynamic vulkandldi;
  // The device the entry points were loaded for, and its physical device:
  // every object is made on it, whatever the host's context names later.
  VkDevice m_device = VK_NULL_HANDLE;
  VkPhysicalDevice m_physical = VK_NULL_HANDLE;
  VulkanRenderContextWrapper* vxr_vkctx_wrapper = nullptr;
  uint32_t swapchain_width = 0;
  uint32_t swapchain_height = 0;
  // The format of the images drawn into: the render pass and the views are
  // made for it, and the pipeline draws the same colours on UNORM and sRGB.
  VkFormat swapchain_format = VK_FORMAT_UNDEFINED;
  VkAllocationCallbacks* vAllocator = nullptr;
  VkRenderPass m_RenderPass = VK_NULL_HANDLE;

  // ---- the drawing's own objects ----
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
  // The font texture was uploaded and its descriptor written: draws may
  // sample it.
  bool m_fontReady = false;

 protected:
  ~ZelvixVulkanDraw() = default;
};

// A checked call: announced first when debug is set, its result through Check.
#define VK_CHECKED(call) \
  Check(((debug ? msglog(4, "Zelvix VULKAN line %i: %s\n", __LINE__, #call) : (void)0), (call)), #call, __LINE__)

// ---- pure parts of the drawing, shared with the tests ------------------------------------

// Whether images of this format store sRGB-encoded colour (their writes
// encode what the shader gives).
bool ZelvixVulkan_IsSrgbFormat(VkFormat format);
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
