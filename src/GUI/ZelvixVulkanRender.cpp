// The Vulkan renderer's life: its start on the host's Vulkan objects, the
// two hooks in the host's dispatch table and the rules for placing them,
// the objects made per swapchain, the frame records, and one overlay pass
// per present.
//
// Threads: the renderer is started on the UI thread, presents and
// swapchain re-creations come on whatever host thread makes them, and a
// teardown may come from a third. g_renderLock orders all of them: the two
// hooks, the start and GUIVulkan_Destroy hold it while they use or replace
// the current renderer, so nothing is freed while a present uses it. The
// frame's draw data reaches the present as a copy under g_snapshotLock,
// taken after g_renderLock where both are held.
//
// The game's queues are the game's: it may submit or present on them from
// any of its threads at any moment, and Vulkan leaves it to the callers to
// keep their uses of a queue apart. The renderer uses a queue only inside
// the game's own present, and only the queue that present was given (its
// overlay passes and the font upload it records at a start or a swapchain
// re-creation), where the game is using that queue itself; anywhere else
// (a start or a teardown on the UI thread, the end of a render context) it
// waits for its own submissions' fences, never for a queue or the device.
// A present may still wait on a pass's semaphore after the pass's fence:
// such semaphores outlive the renderer that made them, kept for the next
// one on the same device, until the game destroys the swapchain they were
// presented with (its presents are over then).
//
// The hooks are written into the host's table while the game's threads
// call through it: each entry is read and written whole (atomically). A
// game that moves its render context to another device fills the table
// again from that device, over the hooks: the next overlay frame finds the
// renderer out of the host's path and starts a new one on what the
// context names (GUIVulkan_FollowContext), before the frame's present.
#include "GUI/ZelvixVulkanRender.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include "GUI/GUI.h"
#include "imgui.h"
#include "platform.h"

ZelvixVulkanRender* curZelvixVulkanRender = nullptr;
PFN_vkCreateSwapchainKHR org_vkCreateSwapchainKHR = nullptr;
PFN_vkQueuePresentKHR org_vkQueuePresentKHR = nullptr;
PFN_vkDestroySwapchainKHR org_vkDestroySwapchainKHR = nullptr;

namespace {

std::mutex g_renderLock;

// ---- the frame's draw data, copied at the end of each frame ------------------------------
struct DrawSnapshot {
  ImDrawData data;
  ImVector<ImDrawList*> lists;
  bool valid = false;

  void clear() {
    for (ImDrawList* list : lists) IM_DELETE(list);
    lists.clear();
    data = ImDrawData();
    valid = false;
  }
  ~DrawSnapshot() { clear(); }
};

std::mutex g_snapshotLock;
DrawSnapshot g_snapshot;

// The Vulkan loader, opened once per process; a loader that cannot be
// opened is not tried again.
std::unique_ptr<vk::DynamicLoader> g_loader;
bool g_loaderFailed = false;

PFN_vkGetInstanceProcAddr loaderEntry() {
  if (g_loaderFailed) return nullptr;
  if (!g_loader) {
    try {
      g_loader = std::make_unique<vk::DynamicLoader>();
    } catch (const std::exception& e) {
      g_loaderFailed = true;
      msglog(4, "ZelvixVulkanRender: cannot open the Vulkan loader: %s", e.what());
      return nullptr;
    }
  }
  auto gipa = g_loader->getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
  if (!gipa) msglog(4, "ZelvixVulkanRender: the Vulkan loader has no vkGetInstanceProcAddr");
  return gipa;
}

void** hostTableEntry(size_t byteOffset) {
  return reinterpret_cast<void**>(reinterpret_cast<uint8_t*>(VXR2DynamicDispatchForVkInstance) + byteOffset);
}

void* readEntry(size_t byteOffset) { return __atomic_load_n(hostTableEntry(byteOffset), __ATOMIC_ACQUIRE); }

void writeEntry(size_t byteOffset, void* value) {
  __atomic_store_n(hostTableEntry(byteOffset), value, __ATOMIC_RELEASE);
}

// Semaphores that presents waited on, of renderers that are gone: the next
// renderer on the same device signals them again (its passes come after
// those presents on the queue); destroyed once the game has destroyed the
// swapchain they were presented with. Under g_renderLock. The list itself
// is never destroyed: the game may destroy its swapchain at its exit,
// after this module's statics are gone.
struct SpareSemaphore {
  VkDevice device;
  VkSwapchainKHR swapchain;
  VkSemaphore semaphore;
  PFN_vkDestroySemaphore destroy;
};
std::vector<SpareSemaphore>& spareSemaphores() {
  static auto* spares = new std::vector<SpareSemaphore>;
  return *spares;
}

// A spare semaphore of the device, or null. Those of another device are
// forgotten: that device may be gone with them.
VkSemaphore takeSpareSemaphore(VkDevice device) {
  VkSemaphore found = VK_NULL_HANDLE;
  std::vector<SpareSemaphore> kept;
  for (const SpareSemaphore& s : spareSemaphores()) {
    if (s.device != device) continue;
    if (!found)
      found = s.semaphore;
    else
      kept.push_back(s);
  }
  spareSemaphores().swap(kept);
  return found;
}

// The game destroyed this swapchain of the device: no present of it waits
// any more, and the spare semaphores presented with it go.
void destroySpares(VkDevice device, VkSwapchainKHR swapchain) {
  std::vector<SpareSemaphore> kept;
  for (const SpareSemaphore& s : spareSemaphores()) {
    if (s.device == device && s.swapchain == swapchain)
      s.destroy(device, s.semaphore, nullptr);
    else
      kept.push_back(s);
  }
  spareSemaphores().swap(kept);
}

// The last swapchain the overlay said it draws nothing on: said once.
VkSwapchainKHR g_refusalLogged = VK_NULL_HANDLE;

// Frees the current renderer; the caller holds g_renderLock.
void destroyCurrentLocked() {
  ZelvixVulkanRender* r = curZelvixVulkanRender;
  curZelvixVulkanRender = nullptr;
  delete r;
}

}  // namespace


// ---- frame snapshot ----------------------------------------------------------------------

void GUIVulkan_FrameEnded(const ImDrawData* draw_data) {
  std::lock_guard<std::mutex> lock(g_snapshotLock);
  g_snapshot.clear();
  if (!draw_data || !draw_data->Valid) return;
  g_snapshot.lists.reserve(draw_data->CmdListsCount);
  for (int i = 0; i < draw_data->CmdListsCount; i++) g_snapshot.lists.push_back(draw_data->CmdLists[i]->CloneOutput());
  g_snapshot.data = *draw_data;
  g_snapshot.data.CmdLists = g_snapshot.lists.Data;
  g_snapshot.valid = true;
}

// ---- construction ------------------------------------------------------------------------

ZelvixVulkanRender::ZelvixVulkanRender(GLContextImpl* glctx, void* hostContext) : vxr_glctx(glctx) {
  Checkpoint(__func__);
  vxr_vkctx_wrapper = new VulkanRenderContextWrapper(hostContext);
  VkInstance instance = vxr_vkctx_wrapper->getVkInstance();
  VkDevice device = vxr_vkctx_wrapper->getVkDevice();
  if (!instance || !device) {
    msglog(4, "ZelvixVulkanRender: the host's VulkanRenderContext has no instance or device");
    return;
  }
  PFN_vkGetInstanceProcAddr gipa = loaderEntry();
  if (!gipa) return;
  vulkandldi.init(instance, gipa, device);
  if (!vulkandldi.vkGetDeviceProcAddr || !vulkandldi.vkCreateSwapchainKHR || !vulkandldi.vkQueuePresentKHR) {
    msglog(4, "ZelvixVulkanRender: cannot load the Vulkan entry points for the host's device");
    return;
  }
  m_device = device;
  m_physical = vxr_vkctx_wrapper->getVkPhysicalDevice();
  loaded = true;
}

ZelvixVulkanRender::~ZelvixVulkanRender() {
  if (loaded) FreeSwapchain();
  m_images.clear();
  image_views.clear();
  framebuffers.clear();
  m_listFRD.clear();
  delete vxr_vkctx_wrapper;
  vxr_vkctx_wrapper = nullptr;
}

// ---- placing the hooks -------------------------------------------------------------------

bool ZelvixVulkanRender::Install() {
  Checkpoint("ZelvixVulkanRender::Install");
  if (!vxr_glctx || !vxr_vkctx_wrapper) {
    msglog(4, "ZelvixVulkanRender::SanityCheck missing VulkanRenderContext");
    return false;
  }
  if (vxr_glctx->sdlwindow != vxr_vkctx_wrapper->getSDLWindow()) {
    msglog(4, "GLContextImpl->sdlwindow %p, VulkanRenderContext->sdlwindow mismatch",
           static_cast<void*>(vxr_glctx->sdlwindow));
    return false;
  }
  void* hostBind = readEntry(kHostTable_vkBindImageMemory);
  if (reinterpret_cast<void*>(vulkandldi.vkBindImageMemory) != hostBind) {
    msglog(4, "ZelvixVulkanRender: vkBindImageMemory = %p mismatch VRX2 %p",
           reinterpret_cast<void*>(vulkandldi.vkBindImageMemory), hostBind);
    return false;
  }
  if (curZelvixVulkanRender) destroyCurrentLocked();

  void* ownCreate = reinterpret_cast<void*>(&Hook_vkCreateSwapchainKHR);
  void* ownPresent = reinterpret_cast<void*>(&Hook_vkQueuePresentKHR);
  void* ownDestroy = reinterpret_cast<void*>(&Hook_vkDestroySwapchainKHR);
  void* createEntry = readEntry(kHostTable_vkCreateSwapchainKHR);
  void* presentEntry = readEntry(kHostTable_vkQueuePresentKHR);
  void* destroyEntry = readEntry(kHostTable_vkDestroySwapchainKHR);
  void* mine = reinterpret_cast<void*>(vulkandldi.vkCreateSwapchainKHR);
  // The table may still hold this module's hooks from an earlier start (a
  // teardown leaves them, and they pass everything through): they are
  // accepted when what they displaced is this device's own function.
  void* hostCreate = createEntry == ownCreate ? reinterpret_cast<void*>(org_vkCreateSwapchainKHR) : createEntry;
  if (mine != hostCreate) {
    auto offset = reinterpret_cast<const uint8_t*>(&vulkandldi.vkCreateSwapchainKHR) -
                  reinterpret_cast<const uint8_t*>(&vulkandldi);
    msglog(4, "ZelvixVulkanRender: vkCreateSwapchainKHR = %p mismatch VRX2 %p @ %i", mine, createEntry, int(offset));
    return false;
  }
  if (createEntry != ownCreate) org_vkCreateSwapchainKHR = vulkandldi.vkCreateSwapchainKHR;
  if (presentEntry != ownPresent) org_vkQueuePresentKHR = reinterpret_cast<PFN_vkQueuePresentKHR>(presentEntry);
  writeEntry(kHostTable_vkCreateSwapchainKHR, ownCreate);
  writeEntry(kHostTable_vkQueuePresentKHR, ownPresent);
  // The swapchain's destruction is followed where the host calls it
  // through its table: what the host's presents used is freed after it.
  if (destroyEntry && destroyEntry != ownDestroy) {
    org_vkDestroySwapchainKHR = reinterpret_cast<PFN_vkDestroySwapchainKHR>(destroyEntry);
    writeEntry(kHostTable_vkDestroySwapchainKHR, ownDestroy);
  }
  return true;
}

// ---- per-swapchain objects ---------------------------------------------------------------

bool ZelvixVulkanRender::InitRenderPass() {
  Checkpoint(__func__);
  VkAttachmentDescription attachment = {};
  attachment.format = swapchain_format;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference color_attachment = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color_attachment;
  VkSubpassDependency dependency = {};
  dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
  dependency.dstSubpass = 0;
  dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dependency.srcAccessMask = 0;
  dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 1;
  info.pDependencies = &dependency;
  VK_CHECKED(vulkandldi.vkCreateRenderPass(m_device, &info, vAllocator, &m_RenderPass));
  return true;
}

void ZelvixVulkanRender::FreeRenderPass() {
  Checkpoint(__func__);
  release(m_RenderPass, vulkandldi.vkDestroyRenderPass);
}

bool ZelvixVulkanRender::InitSwapchain(const VkSwapchainCreateInfoKHR* pCreateInfo, VkSwapchainKHR* pSwapchain) {
  Checkpoint(__func__);
  VkDevice device = m_device;
  // A swapchain being made is described by its create info alone: the
  // host may fill its own records only once the creation returned.
  if (pCreateInfo && pSwapchain) {
    swapchain_width = pCreateInfo->imageExtent.width;
    swapchain_height = pCreateInfo->imageExtent.height;
    swapchain_format = pCreateInfo->imageFormat;
    m_swapchain = *pSwapchain;
    m_surface = pCreateInfo->surface;
  } else {
    swapchain_width = vxr_vkctx_wrapper->getSDLWindow_width();
    swapchain_height = vxr_vkctx_wrapper->getSDLWindow_height();
    swapchain_format = vxr_vkctx_wrapper->getSwapchain_imageFormat();
    m_swapchain = vxr_vkctx_wrapper->getVkSwapchainKHR();
    m_surface = vxr_vkctx_wrapper->getSwapchain_surface();
  }
  // A minimised game may have destroyed its swapchain, or keep it with a
  // size of 0 x 0: nothing is built, and presents pass untouched until a
  // swapchain of a real size comes.
  if (!m_swapchain || !swapchain_width || !swapchain_height) {
    msglog(99, "InitSwapchain: no swapchain to draw in (%p, %ux%u), waiting", reinterpret_cast<void*>(m_swapchain),
           swapchain_width, swapchain_height);
    m_swapchain = VK_NULL_HANDLE;
    return true;
  }
  // The passes go to the host's present queue: its family must draw.
  m_queueFamily = vxr_vkctx_wrapper->getPresentQueueFamily();
  if (!FamilyDraws(m_queueFamily)) {
    RefuseSwapchain(m_swapchain, "its present queue's family cannot draw");
    m_swapchain = VK_NULL_HANDLE;
    return true;
  }
  InitRenderPass();
  InitShaders();
  msglog(99, "swapchain_width, swapchain_height = %i,%i", swapchain_width, swapchain_height);

  Checkpoint("InitSwapchain vkGetSwapchainImagesKHR");
  uint32_t count = 0;
  if (VK_CHECKED(vulkandldi.vkGetSwapchainImagesKHR(device, m_swapchain, &count, nullptr)) != VK_SUCCESS) count = 0;
  m_images.assign(count, VK_NULL_HANDLE);
  image_views.assign(count, VK_NULL_HANDLE);
  framebuffers.assign(count, VK_NULL_HANDLE);
  Checkpoint("InitSwapchain vkGetSwapchainImagesKHR get real data");
  imagecount = count;
  if (count && VK_CHECKED(vulkandldi.vkGetSwapchainImagesKHR(device, m_swapchain, &count, m_images.data())) != VK_SUCCESS)
    imagecount = 0;
  imagecount = std::min(imagecount, count);

  Checkpoint("InitSwapchain Image Views");
  for (uint32_t i = 0; i < imagecount; i++) {
    VkImageViewCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = m_images[i];
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = swapchain_format;
    info.components = {VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_G, VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_A};
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VK_CHECKED(vulkandldi.vkCreateImageView(device, &info, vAllocator, &image_views[i]));
  }
  for (uint32_t i = 0; i < imagecount; i++) {
    if (!image_views[i] || !m_RenderPass) continue;  // a framebuffer needs both
    VkFramebufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = m_RenderPass;
    info.attachmentCount = 1;
    info.pAttachments = &image_views[i];
    info.width = swapchain_width;
    info.height = swapchain_height;
    info.layers = 1;
    VK_CHECKED(vulkandldi.vkCreateFramebuffer(device, &info, vAllocator, &framebuffers[i]));
  }
  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = m_queueFamily;
  VK_CHECKED(vulkandldi.vkCreateCommandPool(device, &pool, vAllocator, &m_command_pool));
  InitFonts();
  Checkpoint("InitSwapchain done");
  isInitOk = true;
  return true;
}

void ZelvixVulkanRender::FreeSwapchain() {
  isInitOk = false;
  Checkpoint(__func__);
  VkDevice device = m_device;
  WaitForFrames();
  m_fontUpload = nullptr;
  // Semaphores presents waited on go once the game destroys the swapchain
  // they were presented with; those of no swapchain were never waited on.
  VkSwapchainKHR presentedWith = m_swapchain;
  release(m_command_pool, vulkandldi.vkDestroyCommandPool);
  for (VkFramebuffer fb : framebuffers) vulkandldi.vkDestroyFramebuffer(device, fb, vAllocator);
  for (VkImageView view : image_views) vulkandldi.vkDestroyImageView(device, view, vAllocator);
  m_images.clear();
  image_views.clear();
  framebuffers.clear();
  imagecount = 0;
  m_swapchain = VK_NULL_HANDLE;
  for (ZelvixVulkanRender_FrameRenderData* rb : m_listFRD) {
    if (!rb) continue;
    if (rb->semaphore && presentedWith)
      spareSemaphores().push_back({device, presentedWith, rb->semaphore, vulkandldi.vkDestroySemaphore});
    else
      vulkandldi.vkDestroySemaphore(device, rb->semaphore, vAllocator);
    vulkandldi.vkDestroyFence(device, rb->fence, vAllocator);
    vulkandldi.vkDestroyBuffer(device, rb->VertexBuffer, vAllocator);
    vulkandldi.vkDestroyBuffer(device, rb->IndexBuffer, vAllocator);
    vulkandldi.vkFreeMemory(device, rb->VertexBufferMemory, vAllocator);
    vulkandldi.vkFreeMemory(device, rb->IndexBufferMemory, vAllocator);
    delete rb;
  }
  m_listFRD.clear();
  FreeFonts();
  FreeShaders();
  FreeRenderPass();
}

// ---- frame records -----------------------------------------------------------------------

ZelvixVulkanRender_FrameRenderData* ZelvixVulkanRender::CreateOrReuseFrameData() {
  VkDevice device = m_device;
  if (!m_listFRD.empty()) {
    ZelvixVulkanRender_FrameRenderData* oldest = m_listFRD.front();
    if (oldest && oldest->fence && vulkandldi.vkGetFenceStatus(device, oldest->fence) == VK_SUCCESS) {
      VK_CHECKED(vulkandldi.vkResetFences(device, 1, &oldest->fence));
      oldest->submitted = false;
      m_listFRD.pop_front();
      m_listFRD.push_back(oldest);
      return oldest;
    }
  }
  auto* rb = new ZelvixVulkanRender_FrameRenderData{};
  if (m_command_pool) {
    VkCommandBufferAllocateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    info.commandPool = m_command_pool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    VK_CHECKED(vulkandldi.vkAllocateCommandBuffers(device, &info, &rb->command_buffer));
  }
  VkFenceCreateInfo fence = {};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  VK_CHECKED(vulkandldi.vkCreateFence(device, &fence, vAllocator, &rb->fence));
  VkSemaphoreCreateInfo sem = {};
  sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  rb->semaphore = takeSpareSemaphore(device);
  if (!rb->semaphore) VK_CHECKED(vulkandldi.vkCreateSemaphore(device, &sem, vAllocator, &rb->semaphore));
  m_listFRD.push_back(rb);
  return rb;
}

// ---- font upload -----------------------------------------------------------------------

void ZelvixVulkanRender::WaitForFrames() {
  std::vector<VkFence> fences;
  for (ZelvixVulkanRender_FrameRenderData* rb : m_listFRD)
    if (rb && rb->fence && rb->submitted) fences.push_back(rb->fence);
  if (fences.empty()) return;
  VK_CHECKED(vulkandldi.vkWaitForFences(m_device, uint32_t(fences.size()), fences.data(),
                                        VK_TRUE, UINT64_MAX));
}

// The upload is only recorded here: this runs on the UI thread at a start,
// where the game may be using its queue on another thread at that moment.
bool ZelvixVulkanRender::InitFonts() {
  Checkpoint(__func__);
  m_fontReady = false;
  m_fontUpload = nullptr;
  ZelvixVulkanRender_FrameRenderData* rb = CreateOrReuseFrameData();
  if (!rb->command_buffer) {
    // No command buffer to record the upload into: the overlay goes
    // without its font texture, and its passes draw nothing.
    msglog(4, "rb->command_buffer nullptr");
    return true;
  }
  VkCommandBuffer cmd = rb->command_buffer;
  vulkandldi.vkResetCommandBuffer(cmd, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  VK_CHECKED(vulkandldi.vkBeginCommandBuffer(cmd, &begin));
  bool recorded = CreateFontsTexture(cmd);
  Checkpoint("ZelvixVulkanRender::InitFonts after CreateFontsTexture");
  VkResult ended = VK_CHECKED(vulkandldi.vkEndCommandBuffer(cmd));
  Checkpoint("ZelvixVulkanRender::InitFonts after vkEndCommandBuffer");
  if (recorded && ended == VK_SUCCESS) m_fontUpload = rb;
  return true;
}

// Submits the recorded font upload to the present's queue, on the thread
// that presents, ahead of the first overlay pass that samples the texture
// (the upload's last barrier orders the pass after it).
bool ZelvixVulkanRender::SubmitFontUpload(VkQueue queue) {
  ZelvixVulkanRender_FrameRenderData* rb = m_fontUpload;
  m_fontUpload = nullptr;
  if (!rb) return m_fontReady;
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &rb->command_buffer;
  VkResult sent = VK_CHECKED(vulkandldi.vkQueueSubmit(queue, 1, &submit, rb->fence));
  Checkpoint("ZelvixVulkanRender::InitFonts after vkQueueSubmit");
  rb->submitted = sent == VK_SUCCESS;
  m_fontReady = rb->submitted;
  return m_fontReady;
}

// ---- one overlay pass --------------------------------------------------------------------

static void layoutBarrier(vk::DispatchLoaderDynamic& d, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                          VkImageLayout to) {
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  d.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
}

// One pass on the image about to be presented, submitted to the present's
// own queue (of the family the pass's objects were made for): the image is
// that queue's already, and the pass follows the game's work on it.
ZelvixVulkanRender_FrameRenderData* ZelvixVulkanRender::Render(VkQueue queue, uint32_t image_index,
                                                               const VkSemaphore* wait_semaphores,
                                                               uint32_t wait_semaphores_cnt) {
  ZelvixVulkanRender_FrameRenderData* rb = CreateOrReuseFrameData();
  if (!rb->command_buffer || !rb->semaphore || !rb->fence) return nullptr;
  VkCommandBuffer cmd = rb->command_buffer;
  vulkandldi.vkResetCommandBuffer(cmd, 0);
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  vulkandldi.vkBeginCommandBuffer(cmd, &begin);

  VkImage image = m_images[image_index];
  layoutBarrier(vulkandldi, cmd, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (framebuffers[image_index] && m_RenderPass) {
    VkRenderPassBeginInfo pass = {};
    pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    pass.renderPass = m_RenderPass;
    pass.framebuffer = framebuffers[image_index];
    pass.renderArea.extent = {swapchain_width, swapchain_height};
    vulkandldi.vkCmdBeginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    {
      // No frame ended since this renderer started (a present between a
      // teardown and the next start's first frame): nothing is drawn.
      std::lock_guard<std::mutex> lock(g_snapshotLock);
      if (g_snapshot.valid) RenderDrawData(&g_snapshot.data, rb);
    }
    vulkandldi.vkCmdEndRenderPass(cmd);
  } else {
    // Without its render pass the image keeps its layout change back below.
    layoutBarrier(vulkandldi, cmd, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
  }
  vulkandldi.vkEndCommandBuffer(cmd);

  std::vector<VkPipelineStageFlags> stages(wait_semaphores_cnt, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  VkSubmitInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &cmd;
  info.signalSemaphoreCount = 1;
  info.pSignalSemaphores = &rb->semaphore;
  if (wait_semaphores_cnt > 0) {
    info.waitSemaphoreCount = wait_semaphores_cnt;
    info.pWaitSemaphores = wait_semaphores;
    info.pWaitDstStageMask = stages.data();
  }
  rb->submitted = vulkandldi.vkQueueSubmit(queue, 1, &info, rb->fence) == VK_SUCCESS;
  return rb;
}

bool ZelvixVulkanRender::Current() const {
  if (vxr_vkctx_wrapper->getVkDevice() != m_device) return false;
  void* present = readEntry(kHostTable_vkQueuePresentKHR);
  return present != reinterpret_cast<void*>(org_vkQueuePresentKHR) &&
         present != reinterpret_cast<void*>(vulkandldi.vkQueuePresentKHR);
}

bool ZelvixVulkanRender::Follows(const VkSwapchainCreateInfoKHR* pCreateInfo) const {
  if (!pCreateInfo) return false;
  if (m_surface == VK_NULL_HANDLE) return true;  // its window's surface unknown: any
  if (pCreateInfo->surface == m_surface) return true;
  return pCreateInfo->oldSwapchain != VK_NULL_HANDLE && pCreateInfo->oldSwapchain == m_swapchain;
}

bool ZelvixVulkanRender::Draws(VkSwapchainKHR swapchain, uint32_t image_index) const {
  return isInitOk && swapchain == m_swapchain && image_index < imagecount && image_index < m_images.size() &&
         image_index < framebuffers.size();
}

bool ZelvixVulkanRender::BuildAtPresent(VkSwapchainKHR swapchain) {
  if (isInitOk || m_swapchain || !swapchain) return false;
  if (swapchain != vxr_vkctx_wrapper->getVkSwapchainKHR()) return false;
  if (!vxr_vkctx_wrapper->getSDLWindow_width() || !vxr_vkctx_wrapper->getSDLWindow_height()) return false;
  if (swapchain == g_refusalLogged) return false;
  InitSwapchain(nullptr, nullptr);
  return isInitOk;
}

bool ZelvixVulkanRender::QueueFamilyOf(VkQueue queue, uint32_t* family) {
  if (queue && queue == vxr_vkctx_wrapper->getPresentQueue()) {
    *family = vxr_vkctx_wrapper->getPresentQueueFamily();
    return true;
  }
  if (queue && queue == vxr_vkctx_wrapper->getGraphicQueue()) {
    *family = vxr_vkctx_wrapper->getGraphicQueueFamily();
    return true;
  }
  return false;
}

bool ZelvixVulkanRender::FamilyDraws(uint32_t family) {
  VkPhysicalDevice physical = m_physical;
  if (!physical || !vulkandldi.vkGetPhysicalDeviceQueueFamilyProperties) return false;
  uint32_t count = 0;
  vulkandldi.vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  if (count) vulkandldi.vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
  return family < count && family < families.size() && (families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT);
}

void ZelvixVulkanRender::RefuseSwapchain(VkSwapchainKHR swapchain, const char* why) {
  if (swapchain == g_refusalLogged) return;
  g_refusalLogged = swapchain;
  msglog(5, "ZelvixVulkanRender: the overlay draws nothing on swapchain %p: %s", reinterpret_cast<void*>(swapchain),
         why);
}

VkResult ZelvixVulkanRender::Present(VkQueue queue, const VkPresentInfoKHR* pPresentInfo) {
  VkSwapchainKHR swapchain = pPresentInfo->pSwapchains[0];
  PFN_vkQueuePresentKHR pass = org_vkQueuePresentKHR ? org_vkQueuePresentKHR : vulkandldi.vkQueuePresentKHR;
  // The host's swapchain has a size again after the renderer started with
  // none to draw in (the game was minimised): it is built now.
  BuildAtPresent(swapchain);
  // Another swapchain, an image index the renderer has no image for, or
  // objects being rebuilt: the host's present goes on untouched.
  if (!Draws(swapchain, pPresentInfo->pImageIndices[0])) return pass(queue, pPresentInfo);
  // The pass goes to the queue this present was given, and only when that
  // queue is one the host's context names, of the family the renderer's
  // objects were made for.
  uint32_t family = 0;
  if (!QueueFamilyOf(queue, &family) || family != m_queueFamily) {
    RefuseSwapchain(swapchain, "it is presented on a queue the overlay cannot draw with");
    return pass(queue, pPresentInfo);
  }
  if (m_fontUpload) SubmitFontUpload(queue);
  ZelvixVulkanRender_FrameRenderData* rb = Render(queue, pPresentInfo->pImageIndices[0],
                                                  pPresentInfo->pWaitSemaphores, pPresentInfo->waitSemaphoreCount);
  if (!rb) return vulkandldi.vkQueuePresentKHR(queue, pPresentInfo);
  VkPresentInfoKHR info = *pPresentInfo;
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &rb->semaphore;
  VkResult result = vulkandldi.vkQueuePresentKHR(queue, &info);
  if (pPresentInfo->pResults) pPresentInfo->pResults[0] = result;
  return result;
}

VkResult VKAPI_CALL ZelvixVulkanRender::Hook_vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* pPresentInfo) {
  PFN_vkQueuePresentKHR org;
  {
    std::lock_guard<std::mutex> lock(g_renderLock);
    org = org_vkQueuePresentKHR;
    if (show_menu && curZelvixVulkanRender && pPresentInfo) {
      if (pPresentInfo->swapchainCount == 1) return curZelvixVulkanRender->Present(queue, pPresentInfo);
      msglog(4, "ZelvixVulkanRender::Hook_vkQueuePresentKHR swapchainCount %i", int(pPresentInfo->swapchainCount));
      destroyCurrentLocked();
    }
  }
  if (!org) return VK_ERROR_INITIALIZATION_FAILED;
  return org(queue, pPresentInfo);
}

void VKAPI_CALL ZelvixVulkanRender::Hook_vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                                               const VkAllocationCallbacks* pAllocator) {
  std::lock_guard<std::mutex> lock(g_renderLock);
  // The renderer's objects for the swapchain's images go first (after its
  // own passes on them finished); it waits for the next swapchain.
  ZelvixVulkanRender* r = curZelvixVulkanRender;
  if (r && swapchain && r->m_swapchain == swapchain) r->FreeSwapchain();
  if (org_vkDestroySwapchainKHR) org_vkDestroySwapchainKHR(device, swapchain, pAllocator);
  if (swapchain) destroySpares(device, swapchain);
  if (swapchain == g_refusalLogged) g_refusalLogged = VK_NULL_HANDLE;
}

VkResult VKAPI_CALL ZelvixVulkanRender::Hook_vkCreateSwapchainKHR(VkDevice device,
                                                                  const VkSwapchainCreateInfoKHR* pCreateInfo,
                                                                  const VkAllocationCallbacks* pAllocator,
                                                                  VkSwapchainKHR* pSwapchain) {
  std::lock_guard<std::mutex> lock(g_renderLock);
  // The renderer stays with the swapchain of the window it draws in: a
  // swapchain for another window (a second view of the game) is made
  // without touching it.
  ZelvixVulkanRender* r = curZelvixVulkanRender;
  if (r && !r->Follows(pCreateInfo)) r = nullptr;
  if (r) r->FreeSwapchain();
  if (!org_vkCreateSwapchainKHR) {
    msglog(4, "ZelvixVulkanRender::Hook_vkCreateSwapchainKHR org_vkCreateSwapchainKHR is nullptr!");
    return VK_ERROR_INITIALIZATION_FAILED;
  }
  // The overlay draws into the swapchain's images: they are asked for with
  // that use too (every surface offers it), whatever else the game wants
  // them for (a game that only clears or copies into them).
  VkSwapchainCreateInfoKHR withDrawing;
  if (pCreateInfo) {
    withDrawing = *pCreateInfo;
    withDrawing.imageUsage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    pCreateInfo = &withDrawing;
  }
  VkResult result = org_vkCreateSwapchainKHR(device, pCreateInfo, pAllocator, pSwapchain);
  // Only a swapchain that was made has images to build for; after a failed
  // creation presents pass through until the next one succeeds.
  if (r && result == VK_SUCCESS) r->InitSwapchain(pCreateInfo, pSwapchain);
  return result;
}

VkSurfaceFormatKHR ZelvixVulkanRender::SelectSurfaceFormat(VkPhysicalDevice physical_device, VkSurfaceKHR surface) {
  const VkSurfaceFormatKHR preferred = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  uint32_t count = 0;
  vulkandldi.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, &count, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(count);
  if (count) vulkandldi.vkGetPhysicalDeviceSurfaceFormatsKHR(physical_device, surface, &count, formats.data());
  formats.resize(count);
  if (formats.empty()) return preferred;
  if (formats.size() == 1 && formats[0].format == VK_FORMAT_UNDEFINED) return preferred;
  for (const VkSurfaceFormatKHR& f : formats)
    if (f.format == preferred.format && f.colorSpace == preferred.colorSpace) return f;
  return formats[0];
}

// ---- the driver's entry points -----------------------------------------------------------

int GUI_Render_InitVulkan(GLContextImpl* glctx) {
  msglog(99, "GUI_Render_InitVulkan");
  // Without the discovery's offsets and table the host's objects cannot be
  // read: nothing is created and the overlay stops until the next teardown.
  if (!GUIVulkan_DiscoverySucceeded || !VXR2DynamicDispatchForVkInstance) {
    msglog(4, "GUI_Render_InitVulkan: the host's Vulkan objects were not found");
    return 1;
  }
  std::lock_guard<std::mutex> lock(g_renderLock);
  auto* r = new ZelvixVulkanRender(glctx, glctx->m_renderer);
  msglog(99, "GUI_Render_InitVulkan doing SanityCheck");
  if (!r->Loaded() || !r->Install()) {
    delete r;
    return 1;
  }
  // Dear ImGui's frames need the font atlas built, also while the renderer
  // waits for a swapchain to upload it into.
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  r->InitSwapchain(nullptr, nullptr);
  curZelvixVulkanRender = r;
  return 0;
}

int GUIVulkan_FollowContext(GLContextImpl* glctx) {
  {
    std::lock_guard<std::mutex> lock(g_renderLock);
    ZelvixVulkanRender* r = curZelvixVulkanRender;
    if (!r || r->Current()) return 0;
    msglog(99, "GUIVulkan_FollowContext: the host's table or device changed under its render context, starting over");
    // A game lets a device go only after destroying its swapchains, which
    // it did through the hooks: the renderer's objects on it went with
    // them, and its going touches that device no more. One that set its
    // table up again on the same device still has what it drew with,
    // freed here after its passes.
    destroyCurrentLocked();
  }
  return GUI_Render_InitVulkan(glctx);
}

void GUIVulkan_Destroy() {
  {
    std::lock_guard<std::mutex> lock(g_renderLock);
    if (curZelvixVulkanRender) destroyCurrentLocked();
  }
  std::lock_guard<std::mutex> lock(g_snapshotLock);
  g_snapshot.clear();
}

void GUIVulkan_ContextEnds(void*) {
  // This runs before the game's own destructor, which is where a game
  // stops the thread that presents: that thread may be presenting still.
  // The renderer goes after its own passes finished; the semaphores the
  // game's presents wait on stay until the game destroys the swapchain.
  GUIVulkan_Destroy();
}
