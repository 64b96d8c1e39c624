// Drawing of the Vulkan overlay: the pipeline with its shaders, sampler and
// descriptor set, the font texture and the recording of its upload, the
// per-pass vertex and index buffers, and the translation of Dear ImGui's
// draw lists into scissored indexed draws inside the renderer's render pass.
//
// A step whose object could not be made (no fitting memory type, a failed
// map, nothing to allocate, no command buffer for the font upload) is
// skipped with everything that would use it: the pass then keeps the
// host's image as it is rather than use a missing object.
#include "GUI/ZelvixVulkanDraw.h"

#include <algorithm>
#include <cstring>

#include "imgui.h"
#include "platform.h"

// ---- pure parts ----------------------------------------------------------------------------

bool ZelvixVulkan_IsSrgbFormat(VkFormat format) {
  // Its result becomes specialization constant 0 of the fragment program in InitShaders; any other
  // format, UNORM ones included, gives false.
  switch (format) {
    case VK_FORMAT_R8_SRGB:
    case VK_FORMAT_R8G8_SRGB:
    case VK_FORMAT_R8G8B8_SRGB:
    case VK_FORMAT_B8G8R8_SRGB:
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
      return true;
    default:
      return false;
  }
}

VkDeviceSize ZelvixVulkan_BufferSize(size_t new_size) {
  // Zero stays zero so CreateOrResizeBuffer can refuse it; other sizes round up to the next
  // multiple of 256: 1 gives 256, 256 stays 256, 257 gives 512.
  if (new_size == 0) return 0;
  return ((VkDeviceSize(new_size) - 1) & ~VkDeviceSize(0xFF)) + 256;
}

uint32_t ZelvixVulkan_FindMemoryType(const VkPhysicalDeviceMemoryProperties& props, VkMemoryPropertyFlags properties,
                                     uint32_t type_bits) {
  // The count is held to the 32-entry array, which also keeps the shift 1u << i inside a 32-bit
  // value.
  uint32_t count = std::min<uint32_t>(props.memoryTypeCount, VK_MAX_MEMORY_TYPES);
  for (uint32_t i = 0; i < count; i++)
    if ((props.memoryTypes[i].propertyFlags & properties) == properties && (type_bits & (1u << i))) return i;
  return kNoMemoryType;
}

bool ZelvixVulkan_ClipToScissor(const ImVec4& clip, float off_x, float off_y, float scale_x, float scale_y,
                                int fb_width, int fb_height, VkRect2D* scissor) {
  // Display coordinates become pixels: subtract the display origin, multiply by the framebuffer
  // scale. Clip (10,20,110,70) at origin 0 and scale 2 gives x 20..220, y 40..140, a 200x100
  // scissor at (20,40).
  float x1 = (clip.x - off_x) * scale_x;
  float y1 = (clip.y - off_y) * scale_y;
  float x2 = (clip.z - off_x) * scale_x;
  float y2 = (clip.w - off_y) * scale_y;
  // Rejects rectangles wholly right of, below, left of or above the framebuffer; written as a
  // negated conjunction, a NaN coordinate fails every comparison and is rejected too.
  if (!(x1 < float(fb_width) && y1 < float(fb_height) && x2 >= 0.0f && y2 >= 0.0f)) return false;
  // Only the near edges are clamped to zero, as Vulkan scissor offsets may not be negative.
  x1 = std::max(x1, 0.0f);
  y1 = std::max(y1, 0.0f);
  // An inverted rectangle draws nothing; a negative extent would wrap.
  if (x2 <= x1 || y2 <= y1) return false;
  scissor->offset = {int32_t(x1), int32_t(y1)};
  scissor->extent = {uint32_t(x2 - x1), uint32_t(y2 - y1)};
  return true;
}

// ---- checked calls ------------------------------------------------------------------------

VkResult ZelvixVulkanDraw::Check(VkResult result, const char* call, int line) {
  // Logs any result other than VK_SUCCESS at level 4 with the call's text and source position, and
  // hands the result back unchanged so callers can branch on it.
  if (result != VK_SUCCESS) msglog(4, "Zelvix VULKAN error '%s' line %i failed with %i\n", call, line, int(result));
  return result;
}

// Trace at level 99, given the function name at the start of setup and teardown steps.
void ZelvixVulkanDraw::Checkpoint(const char* msg) { msglog(99, "%s", msg); }

// ---- pipeline ------------------------------------------------------------------------------

bool ZelvixVulkanDraw::InitShaders() {
  Checkpoint(__func__);
  VkDevice device = m_device;
  VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
  VkShaderModuleCreateInfo vert_info = {};
  vert_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // codeSize is in bytes, so sizeof gives the right value only while the SPIR-V data are arrays,
  // not pointers.
  vert_info.codeSize = sizeof(__glsl_shader_vert_spv);
  vert_info.pCode = __glsl_shader_vert_spv;
  // The checks on vert and frag before pipeline creation rely on a failed creation leaving the
  // handle null rather than ending this method.
  VK_CHECKED(vulkandldi.vkCreateShaderModule(device, &vert_info, vAllocator, &vert));
  VkShaderModuleCreateInfo frag_info = vert_info;
  frag_info.codeSize = sizeof(__glsl_shader_frag_spv);
  frag_info.pCode = __glsl_shader_frag_spv;
  VK_CHECKED(vulkandldi.vkCreateShaderModule(device, &frag_info, vAllocator, &frag));

  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
  // The LOD range admits any level; the font image has a single mip level, so the mip settings do
  // not change what is sampled.
  sampler.minLod = -1000;
  sampler.maxLod = 1000;
  sampler.maxAnisotropy = 1.0f;
  VK_CHECKED(vulkandldi.vkCreateSampler(device, &sampler, vAllocator, &m_fontSampler));

  // The pool holds exactly one set with one combined image sampler, enough for the single font
  // descriptor set.
  VkDescriptorPoolSize pool_size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &pool_size;
  VK_CHECKED(vulkandldi.vkCreateDescriptorPool(device, &pool, vAllocator, &m_DescriptorPool));

  VkDescriptorSetLayoutBinding binding = {};
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  // The sampler is baked into the layout as immutable, so the descriptor write's sampler field is
  // ignored and the sampler must outlive the layout.
  binding.pImmutableSamplers = &m_fontSampler;
  VkDescriptorSetLayoutCreateInfo layout = {};
  layout.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  layout.bindingCount = 1;
  layout.pBindings = &binding;
  VK_CHECKED(vulkandldi.vkCreateDescriptorSetLayout(device, &layout, vAllocator, &m_DescriptorSetLayout));

  m_DescriptorSet = VK_NULL_HANDLE;
  // The set is allocated only when pool and layout both exist; otherwise m_DescriptorSet stays
  // null, and CreateFontsTexture and RenderDrawData both stop on a null set.
  if (m_DescriptorPool && m_DescriptorSetLayout) {
    VkDescriptorSetAllocateInfo alloc = {};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = m_DescriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &m_DescriptorSetLayout;
    VK_CHECKED(vulkandldi.vkAllocateDescriptorSets(device, &alloc, &m_DescriptorSet));
  }

  // 16 bytes for the vertex stage: two scale floats at offset 0 and two translate floats at offset
  // 8, as SetupRenderState pushes them.
  VkPushConstantRange push = {VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  VkPipelineLayoutCreateInfo pipeline_layout = {};
  pipeline_layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pipeline_layout.setLayoutCount = 1;
  pipeline_layout.pSetLayouts = &m_DescriptorSetLayout;
  pipeline_layout.pushConstantRangeCount = 1;
  pipeline_layout.pPushConstantRanges = &push;
  // Without a set layout no pipeline layout is made, which in turn skips the pipeline below.
  if (m_DescriptorSetLayout)
    VK_CHECKED(vulkandldi.vkCreatePipelineLayout(device, &pipeline_layout, vAllocator, &m_PipelineLayout));

  VkPipelineShaderStageCreateInfo stage[2] = {};
  stage[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stage[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stage[0].module = vert;
  stage[0].pName = "main";
  stage[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stage[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stage[1].module = frag;
  stage[1].pName = "main";
  // Constant 0 of the fragment program: the target stores sRGB.
  VkBool32 target_srgb = ZelvixVulkan_IsSrgbFormat(swapchain_format) ? VK_TRUE : VK_FALSE;
  // Constant ID 0 is read from offset 0 of target_srgb, the VkBool32 above; the specialization
  // data point at that local, which lives until the pipeline call.
  VkSpecializationMapEntry srgb_entry = {0, 0, sizeof(VkBool32)};
  VkSpecializationInfo specialization = {1, &srgb_entry, sizeof target_srgb, &target_srgb};
  stage[1].pSpecializationInfo = &specialization;

  // One binding strides a whole ImDrawVert; the attribute offsets follow its pos, uv and col
  // fields, and col's packed bytes are read as normalized RGBA8, 0..1 per channel.
  VkVertexInputBindingDescription binding_desc = {0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, IM_OFFSETOF(ImDrawVert, pos)},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, IM_OFFSETOF(ImDrawVert, uv)},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, IM_OFFSETOF(ImDrawVert, col)},
  };
  VkPipelineVertexInputStateCreateInfo vertex_info = {};
  vertex_info.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_info.vertexBindingDescriptionCount = 1;
  vertex_info.pVertexBindingDescriptions = &binding_desc;
  vertex_info.vertexAttributeDescriptionCount = 3;
  vertex_info.pVertexAttributeDescriptions = attributes;

  VkPipelineInputAssemblyStateCreateInfo ia_info = {};
  ia_info.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ia_info.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport_info = {};
  viewport_info.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport_info.viewportCount = 1;
  viewport_info.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster_info = {};
  raster_info.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster_info.polygonMode = VK_POLYGON_MODE_FILL;
  // No culling, so triangles are drawn whichever way they are wound.
  raster_info.cullMode = VK_CULL_MODE_NONE;
  raster_info.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster_info.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms_info = {};
  ms_info.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms_info.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState color_attachment = {};
  color_attachment.blendEnable = VK_TRUE;
  // Color is blended as source over destination by source alpha.
  color_attachment.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  color_attachment.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  color_attachment.colorBlendOp = VK_BLEND_OP_ADD;
  color_attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  color_attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
  color_attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  color_attachment.colorWriteMask =
      VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  VkPipelineDepthStencilStateCreateInfo depth_info = {};
  depth_info.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  VkPipelineColorBlendStateCreateInfo blend_info = {};
  blend_info.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend_info.attachmentCount = 1;
  blend_info.pAttachments = &color_attachment;
  // Viewport and scissor are dynamic: SetupRenderState sets the viewport and each draw command its
  // scissor, so one pipeline serves any swapchain size.
  VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic_state = {};
  dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic_state.dynamicStateCount = 2;
  dynamic_state.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stage;
  info.pVertexInputState = &vertex_info;
  info.pInputAssemblyState = &ia_info;
  info.pViewportState = &viewport_info;
  info.pRasterizationState = &raster_info;
  info.pMultisampleState = &ms_info;
  info.pDepthStencilState = &depth_info;
  info.pColorBlendState = &blend_info;
  info.pDynamicState = &dynamic_state;
  info.layout = m_PipelineLayout;
  info.renderPass = m_RenderPass;
  info.subpass = 0;
  // The pipeline needs m_RenderPass to exist already, so this method must run after the render
  // pass is made; if any input is missing, no pipeline is made and RenderDrawData draws nothing.
  if (vert && frag && m_PipelineLayout && m_RenderPass)
    VK_CHECKED(vulkandldi.vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, vAllocator, &m_Pipeline));

  // The modules are needed only while the pipeline is created and are destroyed either way;
  // destroying VK_NULL_HANDLE is allowed, which covers a failed creation.
  vulkandldi.vkDestroyShaderModule(device, vert, vAllocator);
  vulkandldi.vkDestroyShaderModule(device, frag, vAllocator);
  // Returns true whatever happened above; RenderDrawData checks the handles themselves before
  // drawing.
  return true;
}

void ZelvixVulkanDraw::FreeShaders() {
  // Dependents go first: the pipeline before its layout, the layouts before the set layout, and
  // the sampler after the set layout holding it as immutable; destroying the pool frees the set
  // allocated from it.
  release(m_Pipeline, vulkandldi.vkDestroyPipeline);
  release(m_PipelineLayout, vulkandldi.vkDestroyPipelineLayout);
  release(m_DescriptorSetLayout, vulkandldi.vkDestroyDescriptorSetLayout);
  release(m_DescriptorPool, vulkandldi.vkDestroyDescriptorPool);
  release(m_fontSampler, vulkandldi.vkDestroySampler);
}

// ---- font texture --------------------------------------------------------------------------

bool ZelvixVulkanDraw::CreateFontsTexture(VkCommandBuffer command_buffer) {
  Checkpoint(__func__);
  VkDevice device = m_device;
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // Dear ImGui builds the atlas if needed and returns 4 bytes per pixel, so a 512x128 atlas gives
  // upload_size 262144.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  if (!pixels || width <= 0 || height <= 0) return false;
  size_t upload_size = size_t(width) * size_t(height) * 4;

  VkImageCreateInfo image = {};
  image.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  image.imageType = VK_IMAGE_TYPE_2D;
  image.format = VK_FORMAT_R8G8B8A8_UNORM;
  image.extent = {uint32_t(width), uint32_t(height), 1};
  image.mipLevels = 1;
  image.arrayLayers = 1;
  image.samples = VK_SAMPLE_COUNT_1_BIT;
  // Optimal tiling cannot be written from the host, hence the staging buffer and the copy recorded
  // below.
  image.tiling = VK_IMAGE_TILING_OPTIMAL;
  image.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  image.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  image.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VK_CHECKED(vulkandldi.vkCreateImage(device, &image, vAllocator, &m_FontImage)) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vulkandldi.vkGetImageMemoryRequirements(device, m_FontImage, &req);
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = GetVulkanMemoryType(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, req.memoryTypeBits);
  if (alloc.memoryTypeIndex == kNoMemoryType) {
    msglog(4, "CreateFontsTexture: no device-local memory type for the font image");
    return false;
  }
  if (VK_CHECKED(vulkandldi.vkAllocateMemory(device, &alloc, vAllocator, &m_FontMemory)) != VK_SUCCESS) return false;
  if (VK_CHECKED(vulkandldi.vkBindImageMemory(device, m_FontImage, m_FontMemory, 0)) != VK_SUCCESS) return false;

  VkImageViewCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = m_FontImage;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (VK_CHECKED(vulkandldi.vkCreateImageView(device, &view, vAllocator, &m_FontView)) != VK_SUCCESS) return false;

  // Without the descriptor set the image could never be sampled, so the upload is not prepared at
  // all.
  if (!m_DescriptorSet) return false;
  // The layout named here is the one use_barrier moves the image into, so the descriptor is valid
  // once the recorded commands have run.
  VkDescriptorImageInfo desc_image = {m_fontSampler, m_FontView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write = {};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = m_DescriptorSet;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &desc_image;
  vulkandldi.vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

  VkBufferCreateInfo buffer = {};
  buffer.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  buffer.size = upload_size;
  buffer.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  buffer.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VK_CHECKED(vulkandldi.vkCreateBuffer(device, &buffer, vAllocator, &m_FontUploadBuffer)) != VK_SUCCESS)
    return false;
  vulkandldi.vkGetBufferMemoryRequirements(device, m_FontUploadBuffer, &req);
  alloc.allocationSize = req.size;
  // Only host visibility is asked for, not coherence, so the copy below is flushed before
  // unmapping.
  alloc.memoryTypeIndex = GetVulkanMemoryType(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, req.memoryTypeBits);
  if (alloc.memoryTypeIndex == kNoMemoryType) {
    msglog(4, "CreateFontsTexture: no host-visible memory type for the font upload");
    return false;
  }
  if (VK_CHECKED(vulkandldi.vkAllocateMemory(device, &alloc, vAllocator, &m_FontUploadBufferMemory)) != VK_SUCCESS)
    return false;
  if (VK_CHECKED(vulkandldi.vkBindBufferMemory(device, m_FontUploadBuffer, m_FontUploadBufferMemory, 0)) != VK_SUCCESS)
    return false;

  void* map = nullptr;
  if (VK_CHECKED(vulkandldi.vkMapMemory(device, m_FontUploadBufferMemory, 0, VK_WHOLE_SIZE, 0, &map)) != VK_SUCCESS ||
      !map)
    return false;
  memcpy(map, pixels, upload_size);
  VkMappedMemoryRange range = {};
  range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
  range.memory = m_FontUploadBufferMemory;
  range.size = VK_WHOLE_SIZE;
  // The whole memory is mapped from offset 0, so flushing VK_WHOLE_SIZE is valid for any
  // non-coherent atom size.
  VK_CHECKED(vulkandldi.vkFlushMappedMemoryRanges(device, 1, &range));
  vulkandldi.vkUnmapMemory(device, m_FontUploadBufferMemory);

  VkImageMemoryBarrier copy_barrier = {};
  copy_barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  copy_barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // Starting from UNDEFINED discards prior contents, which is fine since the copy overwrites every
  // texel; the host stage as source orders the copy after the flushed host write.
  copy_barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  copy_barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  copy_barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  copy_barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  copy_barrier.image = m_FontImage;
  copy_barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // These commands are only recorded; the upload takes place when the caller submits
  // command_buffer, so the staging buffer must live until that work completes, and FreeFonts
  // releases it with the image.
  vulkandldi.vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                  nullptr, 0, nullptr, 1, &copy_barrier);
  VkBufferImageCopy region = {};
  // Zero row length and image height in the region mean the buffer is read as tightly packed rows
  // of width texels.
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {uint32_t(width), uint32_t(height), 1};
  vulkandldi.vkCmdCopyBufferToImage(command_buffer, m_FontUploadBuffer, m_FontImage,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  VkImageMemoryBarrier use_barrier = copy_barrier;
  use_barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  use_barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
  use_barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  use_barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  vulkandldi.vkCmdPipelineBarrier(command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                  VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &use_barrier);

  // The image handle is stored as the texture ID; this renderer binds m_DescriptorSet for every
  // command and does not read the ID.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(m_FontImage));
  return true;
}

void ZelvixVulkanDraw::FreeFonts() {
  Checkpoint(__func__);
  // m_fontReady is cleared first so RenderDrawData stops drawing before the font objects are
  // destroyed.
  m_fontReady = false;
  release(m_FontView, vulkandldi.vkDestroyImageView);
  release(m_FontImage, vulkandldi.vkDestroyImage);
  release(m_FontMemory, vulkandldi.vkFreeMemory);
  release(m_FontUploadBuffer, vulkandldi.vkDestroyBuffer);
  release(m_FontUploadBufferMemory, vulkandldi.vkFreeMemory);
}

// ---- buffers -------------------------------------------------------------------------------

uint32_t ZelvixVulkanDraw::GetVulkanMemoryType(VkMemoryPropertyFlags properties, uint32_t type_bits) {
  VkPhysicalDeviceMemoryProperties props;
  // Memory properties are queried anew on each call rather than kept.
  vulkandldi.vkGetPhysicalDeviceMemoryProperties(m_physical, &props);
  return ZelvixVulkan_FindMemoryType(props, properties, type_bits);
}

bool ZelvixVulkanDraw::CreateOrResizeBuffer(VkBuffer& buffer, VkDeviceMemory& buffer_memory,
                                              VkDeviceSize& p_buffer_size, size_t new_size,
                                              VkBufferUsageFlagBits usage) {
  VkDevice device = m_device;
  // The old buffer and memory are released before anything else, so on any failure below the
  // caller holds null handles and size 0, never the old buffer.
  release(buffer, vulkandldi.vkDestroyBuffer);
  release(buffer_memory, vulkandldi.vkFreeMemory);
  p_buffer_size = 0;
  // A request of 1000 bytes gives a 1024-byte buffer; 0 gives no buffer and false.
  VkDeviceSize size = ZelvixVulkan_BufferSize(new_size);
  if (size == 0) return false;

  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VK_CHECKED(vulkandldi.vkCreateBuffer(device, &info, vAllocator, &buffer)) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vulkandldi.vkGetBufferMemoryRequirements(device, buffer, &req);
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = req.size;
  alloc.memoryTypeIndex = GetVulkanMemoryType(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, req.memoryTypeBits);
  bool ok = alloc.memoryTypeIndex != kNoMemoryType &&
            VK_CHECKED(vulkandldi.vkAllocateMemory(device, &alloc, vAllocator, &buffer_memory)) == VK_SUCCESS &&
            VK_CHECKED(vulkandldi.vkBindBufferMemory(device, buffer, buffer_memory, 0)) == VK_SUCCESS;
  if (!ok) {
    if (alloc.memoryTypeIndex == kNoMemoryType) msglog(4, "CreateOrResizeBuffer: no host-visible memory type");
    // Both objects are destroyed and the handles nulled, which the null check in RenderDrawData
    // relies on to skip the pass.
    vulkandldi.vkDestroyBuffer(device, buffer, vAllocator);
    if (buffer_memory) vulkandldi.vkFreeMemory(device, buffer_memory, vAllocator);
    buffer = VK_NULL_HANDLE;
    buffer_memory = VK_NULL_HANDLE;
    return false;
  }
  // The stored capacity is the larger of the rounded request and the device's requirement; later
  // passes compare their needs against it.
  p_buffer_size = std::max(req.size, size);
  return true;
}

// ---- one pass of draw lists ------------------------------------------------------------------

void ZelvixVulkanDraw::SetupRenderState(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb,
                                          int fb_width, int fb_height) {
  VkCommandBuffer cmd = rb->command_buffer;
  // Everything is bound again on each call because a ResetRenderState callback brings the pass
  // back here midway.
  vulkandldi.vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_Pipeline);
  vulkandldi.vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_PipelineLayout, 0, 1, &m_DescriptorSet,
                                     0, nullptr);
  // With no vertices the buffers may not exist, so none are bound.
  if (draw_data->TotalVtxCount > 0) {
    VkBuffer vertex_buffers[1] = {rb->VertexBuffer};
    VkDeviceSize vertex_offset[1] = {0};
    vulkandldi.vkCmdBindVertexBuffers(cmd, 0, 1, vertex_buffers, vertex_offset);
    vulkandldi.vkCmdBindIndexBuffer(cmd, rb->IndexBuffer, 0,
                                    sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  }
  VkViewport viewport = {0, 0, float(fb_width), float(fb_height), 0.0f, 1.0f};
  vulkandldi.vkCmdSetViewport(cmd, 0, 1, &viewport);
  // Vertices map as x*scale + translate: with DisplayPos (0,0) and DisplaySize 1920x1080, scale is
  // (2/1920, 2/1080) and translate (-1,-1), so x 0 becomes -1 and x 1920 becomes 1.
  float scale[2] = {2.0f / draw_data->DisplaySize.x, 2.0f / draw_data->DisplaySize.y};
  float translate[2] = {-1.0f - draw_data->DisplayPos.x * scale[0], -1.0f - draw_data->DisplayPos.y * scale[1]};
  vulkandldi.vkCmdPushConstants(cmd, m_PipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(scale), scale);
  vulkandldi.vkCmdPushConstants(cmd, m_PipelineLayout, VK_SHADER_STAGE_VERTEX_BIT, sizeof(scale), sizeof(translate),
                                translate);
}

void ZelvixVulkanDraw::RenderDrawData(ImDrawData* draw_data, ZelvixVulkanRender_FrameRenderData* rb) {
  // Pixel size of the frame, display size times framebuffer scale, truncated to int.
  int fb_width = int(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
  int fb_height = int(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
  // Draw data of another size (made before the swapchain followed the
  // window) would be drawn out of place: the pass keeps the host's image.
  if (fb_width <= 0 || fb_height <= 0 || uint32_t(fb_width) != swapchain_width ||
      uint32_t(fb_height) != swapchain_height)
    return;
  // Any object missing from setup, or fonts not marked ready, skips drawing entirely.
  if (!m_Pipeline || !m_PipelineLayout || !m_DescriptorSet || !m_fontReady) return;
  VkDevice device = m_device;

  if (draw_data->TotalVtxCount > 0) {
    size_t vertex_size = size_t(draw_data->TotalVtxCount) * sizeof(ImDrawVert);
    size_t index_size = size_t(draw_data->TotalIdxCount) * sizeof(ImDrawIdx);
    // Buffers only grow; one large enough is kept. With the default 20-byte ImDrawVert, 1000
    // vertices need 20000 bytes and get a 20224-byte buffer.
    if (!rb->VertexBuffer || rb->VertexBufferSize < vertex_size)
      CreateOrResizeBuffer(rb->VertexBuffer, rb->VertexBufferMemory, rb->VertexBufferSize, vertex_size,
                           VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    if (!rb->IndexBuffer || rb->IndexBufferSize < index_size)
      CreateOrResizeBuffer(rb->IndexBuffer, rb->IndexBufferMemory, rb->IndexBufferSize, index_size,
                           VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    // A failed resize leaves a null buffer, and the whole pass is skipped.
    if (!rb->VertexBuffer || !rb->IndexBuffer) return;

    void* vtx = nullptr;
    void* idx = nullptr;
    // Whole memories are mapped: a flush of the whole mapping is then valid
    // whatever the device's non-coherent atom size.
    bool mapped =
        VK_CHECKED(vulkandldi.vkMapMemory(device, rb->VertexBufferMemory, 0, VK_WHOLE_SIZE, 0, &vtx)) == VK_SUCCESS;
    // If the index memory cannot be mapped, the vertex memory mapped just before is unmapped so
    // neither stays mapped.
    if (mapped && VK_CHECKED(vulkandldi.vkMapMemory(device, rb->IndexBufferMemory, 0, VK_WHOLE_SIZE, 0, &idx)) !=
                      VK_SUCCESS) {
      vulkandldi.vkUnmapMemory(device, rb->VertexBufferMemory);
      mapped = false;
    }
    if (!mapped || !vtx || !idx) return;
    auto* vtx_dst = static_cast<ImDrawVert*>(vtx);
    auto* idx_dst = static_cast<ImDrawIdx*>(idx);
    // Lists are packed back to back in list order; the draw loop below walks the same order to
    // build its global offsets.
    for (int n = 0; n < draw_data->CmdListsCount; n++) {
      const ImDrawList* cmd_list = draw_data->CmdLists[n];
      memcpy(vtx_dst, cmd_list->VtxBuffer.Data, size_t(cmd_list->VtxBuffer.Size) * sizeof(ImDrawVert));
      memcpy(idx_dst, cmd_list->IdxBuffer.Data, size_t(cmd_list->IdxBuffer.Size) * sizeof(ImDrawIdx));
      vtx_dst += cmd_list->VtxBuffer.Size;
      idx_dst += cmd_list->IdxBuffer.Size;
    }
    VkMappedMemoryRange range[2] = {};
    range[0].sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range[0].memory = rb->VertexBufferMemory;
    range[0].size = VK_WHOLE_SIZE;
    range[1].sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range[1].memory = rb->IndexBufferMemory;
    range[1].size = VK_WHOLE_SIZE;
    VK_CHECKED(vulkandldi.vkFlushMappedMemoryRanges(device, 2, range));
    vulkandldi.vkUnmapMemory(device, rb->VertexBufferMemory);
    vulkandldi.vkUnmapMemory(device, rb->IndexBufferMemory);
  }

  // Called even when there are no vertices, so viewport and push constants are still set.
  SetupRenderState(draw_data, rb, fb_width, fb_height);
  ImVec2 clip_off = draw_data->DisplayPos;
  ImVec2 clip_scale = draw_data->FramebufferScale;
  int global_vtx_offset = 0;
  int global_idx_offset = 0;
  for (int n = 0; n < draw_data->CmdListsCount; n++) {
    const ImDrawList* cmd_list = draw_data->CmdLists[n];
    for (int i = 0; i < cmd_list->CmdBuffer.Size; i++) {
      const ImDrawCmd* pcmd = &cmd_list->CmdBuffer[i];
      // Callbacks draw nothing here: ResetRenderState rebinds pipeline, buffers and constants, and
      // any other callback runs with its list and command.
      if (pcmd->UserCallback) {
        if (pcmd->UserCallback == ImDrawCallback_ResetRenderState)
          SetupRenderState(draw_data, rb, fb_width, fb_height);
        else
          pcmd->UserCallback(cmd_list, pcmd);
        continue;
      }
      VkRect2D scissor;
      if (!ZelvixVulkan_ClipToScissor(pcmd->ClipRect, clip_off.x, clip_off.y, clip_scale.x, clip_scale.y, fb_width,
                                      fb_height, &scissor))
        continue;
      vulkandldi.vkCmdSetScissor(rb->command_buffer, 0, 1, &scissor);
      // Command offsets are local to their list; adding earlier lists' totals points into the
      // packed buffers. If list 0 has 100 vertices and 300 indices, a list-1 command with
      // IdxOffset 6 starts at index 306 with vertices shifted by 100.
      vulkandldi.vkCmdDrawIndexed(rb->command_buffer, pcmd->ElemCount, 1, pcmd->IdxOffset + global_idx_offset,
                                  int32_t(pcmd->VtxOffset) + global_vtx_offset, 0);
    }
    global_idx_offset += cmd_list->IdxBuffer.Size;
    global_vtx_offset += cmd_list->VtxBuffer.Size;
  }
}
