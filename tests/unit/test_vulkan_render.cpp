// The Vulkan renderer's decisions that need no device: buffer sizes in
// whole 256-byte blocks, the choice of a memory type (and none when none
// fits), the projection of clip rectangles into scissors, and which
// presents the renderer draws into.
#include <gtest/gtest.h>

#include <cstring>

#include "GUI/ZelvixVulkanRender.h"
#include "imgui.h"
#include "test_support.h"

namespace {

// Sizes round up to a multiple of 256: 0 stays 0, 1 and 255 give one block, 257 gives two blocks
// (512), and 1000 gives four (1024).
TEST(VulkanBufferSize, WholeBlocksOf256Bytes) {
  const struct {
    size_t request;
    VkDeviceSize size;
  } cases[] = {{0, 0}, {1, 256}, {255, 256}, {256, 256}, {257, 512}, {1000, 1024}, {65536, 65536}};
  for (const auto& c : cases) EXPECT_EQ(ZelvixVulkan_BufferSize(c.request), c.size) << c.request;
}

// Builds properties with one memory type per flag set, in the order given, and sets
// memoryTypeCount to their number.
VkPhysicalDeviceMemoryProperties memoryTypes(std::initializer_list<VkMemoryPropertyFlags> flags) {
  VkPhysicalDeviceMemoryProperties props;
  // Zeroes all other types and the heaps, so unused slots carry no flags.
  memset(&props, 0, sizeof props);
  for (VkMemoryPropertyFlags f : flags) props.memoryTypes[props.memoryTypeCount++].propertyFlags = f;
  return props;
}

TEST(VulkanMemoryType, FirstAllowedTypeWithEveryFlag) {
  constexpr VkMemoryPropertyFlags LOCAL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags VISIBLE = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  constexpr VkMemoryPropertyFlags COHERENT = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Type 0 is LOCAL, type 1 is VISIBLE|COHERENT and type 2 is LOCAL|VISIBLE.
  const auto gpu = memoryTypes({LOCAL, VISIBLE | COHERENT, LOCAL | VISIBLE});
  const struct {
    const char* name;
    VkPhysicalDeviceMemoryProperties props;
    VkMemoryPropertyFlags wanted;
    // A bit mask of type indices, where bit i allows type i.
    uint32_t allowed;
    uint32_t index;
  } cases[] = {
      {"device local", gpu, LOCAL, 0b111, 0},
      {"host visible", gpu, VISIBLE, 0b111, 1},
      {"first allowed", gpu, LOCAL, 0b100, 2},
      {"both flags", gpu, LOCAL | VISIBLE, 0b111, 2},
      {"not allowed", gpu, VISIBLE, 0b001, kNoMemoryType},
      {"no such flags", memoryTypes({LOCAL}), VISIBLE, 0xFFFFFFFF, kNoMemoryType},
      {"no types", memoryTypes({}), LOCAL, 0xFFFFFFFF, kNoMemoryType},
      // bits above the type count name no type
      {"bit past the count", gpu, LOCAL, 0b1000, kNoMemoryType},
  };
  // The result is the lowest allowed index whose flags include every wanted flag, else
  // kNoMemoryType; for example, LOCAL|VISIBLE skips type 0, which lacks VISIBLE, and gives 2,
  // while 0b1000 names type 3 when only three types exist.
  for (const auto& c : cases) EXPECT_EQ(ZelvixVulkan_FindMemoryType(c.props, c.wanted, c.allowed), c.index) << c.name;
}

TEST(VulkanClipRect, ProjectedClampedOrDropped) {
  const struct {
    const char* name;
    // clip holds min x, min y, max x and max y in display coordinates.
    ImVec4 clip;
    float off_x, off_y, scale;
    bool drawn;
    VkRect2D scissor;
  } cases[] = {
      {"inside", {10, 20, 110, 70}, 0, 0, 1, true, {{10, 20}, {100, 50}}},
      {"left and above: clamped to 0, size from 0", {-30, -5, 40, 15}, 0, 0, 1, true, {{0, 0}, {40, 15}}},
      {"display offset", {110, 120, 210, 170}, 100, 100, 1, true, {{10, 20}, {100, 50}}},
      {"framebuffer scale", {10, 20, 110, 70}, 0, 0, 2, true, {{20, 40}, {200, 100}}},
      {"fractions truncated", {10.7f, 20.2f, 30.9f, 40.5f}, 0, 0, 1, true, {{10, 20}, {20, 20}}},
      {"right of the framebuffer", {640, 0, 700, 10}, 0, 0, 1, false, {}},
      {"below the framebuffer", {0, 480, 10, 500}, 0, 0, 1, false, {}},
      {"left of the framebuffer", {-50, 0, -1, 10}, 0, 0, 1, false, {}},
      {"above the framebuffer", {0, -50, 10, -1}, 0, 0, 1, false, {}},
      {"inverted", {50, 50, 40, 60}, 0, 0, 1, false, {}},
  };
  for (const auto& c : cases) {
    VkRect2D scissor{};
    // The cases show the offset subtracted, the scale multiplied in, fractions truncated and the
    // minimum clamped to 0; for example, scale 2 turns 10..110 into 20..220, a width of 200, and a
    // rectangle starting at 640 or 480, ending left of or above 0, or inverted is dropped.
    bool drawn = ZelvixVulkan_ClipToScissor(c.clip, c.off_x, c.off_y, c.scale, c.scale, 640, 480, &scissor);
    EXPECT_EQ(drawn, c.drawn) << c.name;
    // A dropped rectangle's scissor is not compared, so its contents are left unspecified.
    if (!drawn || !c.drawn) continue;
    EXPECT_EQ(scissor.offset.x, c.scissor.offset.x) << c.name;
    EXPECT_EQ(scissor.offset.y, c.scissor.offset.y) << c.name;
    EXPECT_EQ(scissor.extent.width, c.scissor.extent.width) << c.name;
    EXPECT_EQ(scissor.extent.height, c.scissor.extent.height) << c.name;
  }
}

// A renderer on a host context without Vulkan objects loads nothing; its
// swapchain state is set by hand to ask which presents it would draw into.
TEST(VulkanPresent, DrawsOnlyIntoItsSwapchainsImages) {
  LogCapture log;
  alignas(8) uint8_t context[1800] = {};
  // A zeroed context has no instance or device, so the renderer logs that and reports itself not
  // loaded.
  ZelvixVulkanRender r(nullptr, context);
  EXPECT_FALSE(r.Loaded());
  EXPECT_TRUE(log.contains("the host's VulkanRenderContext has no instance or device")) << log.all();

  const VkSwapchainKHR own = reinterpret_cast<VkSwapchainKHR>(uintptr_t(0x1234));
  const VkSwapchainKHR other = reinterpret_cast<VkSwapchainKHR>(uintptr_t(0x5678));
  // The fields are set by hand to a swapchain of three images, as if the renderer had loaded.
  r.m_swapchain = own;
  r.imagecount = 3;
  r.m_images.assign(3, VK_NULL_HANDLE);
  r.framebuffers.assign(3, VK_NULL_HANDLE);
  r.isInitOk = true;
  const struct {
    const char* name;
    VkSwapchainKHR swapchain;
    uint32_t index;
    bool draws;
  } cases[] = {
      {"own, first image", own, 0, true},
      {"own, last image", own, 2, true},
      {"own, index past the images", own, 3, false},
      {"own, far index", own, 0xFFFFFFFF, false},
      {"another swapchain", other, 0, false},
      {"null swapchain", VK_NULL_HANDLE, 0, false},
  };
  // Draws is true only for the renderer's own swapchain with an index below its three images.
  for (const auto& c : cases) EXPECT_EQ(r.Draws(c.swapchain, c.index), c.draws) << c.name;
  // With isInitOk false, even its own first image is refused.
  r.isInitOk = false;  // objects being rebuilt
  EXPECT_FALSE(r.Draws(own, 0));
  r.m_images.clear();
  r.framebuffers.clear();
  r.imagecount = 0;
}

// Which swapchain creations the renderer rebuilds for: those of the window
// it draws in (its surface, or made from its swapchain), not another
// window's; with its window's surface unknown, any.
TEST(VulkanSwapchainCreation, FollowsOnlyTheWindowItDrawsIn) {
  LogCapture log;
  alignas(8) uint8_t context[1800] = {};
  ZelvixVulkanRender r(nullptr, context);
  const VkSurfaceKHR own = reinterpret_cast<VkSurfaceKHR>(uintptr_t(0x10));
  const VkSurfaceKHR other = reinterpret_cast<VkSurfaceKHR>(uintptr_t(0x20));
  const VkSwapchainKHR current = reinterpret_cast<VkSwapchainKHR>(uintptr_t(0x30));
  const VkSwapchainKHR foreign = reinterpret_cast<VkSwapchainKHR>(uintptr_t(0x40));
  const struct {
    const char* name;
    VkSurfaceKHR known;
    VkSurfaceKHR surface;
    VkSwapchainKHR old;
    bool follows;
  } cases[] = {
      {"its window's surface", own, own, VK_NULL_HANDLE, true},
      {"its window's surface, from its swapchain", own, own, current, true},
      {"another window's surface", own, other, VK_NULL_HANDLE, false},
      {"another window's, from that window's swapchain", own, other, foreign, false},
      {"a new surface made from its swapchain", own, other, current, true},
      {"its window's surface unknown", VK_NULL_HANDLE, other, VK_NULL_HANDLE, true},
  };
  for (const auto& c : cases) {
    // m_surface is the window's known surface and m_swapchain is the swapchain the renderer draws
    // into; both are set again for each case.
    r.m_surface = c.known;
    r.m_swapchain = current;
    VkSwapchainCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = c.surface;
    info.oldSwapchain = c.old;
    // Follows when the surface is its own, when the old swapchain is its current one, or when its
    // own surface is unknown; another window's surface made from a foreign swapchain is not
    // followed.
    EXPECT_EQ(r.Follows(&info), c.follows) << c.name;
  }
  // A null create info is never followed.
  EXPECT_FALSE(r.Follows(nullptr));
  // Leaves the renderer without the hand-set swapchain.
  r.m_swapchain = VK_NULL_HANDLE;
}

TEST(VulkanFormats, SrgbFormatsOfColourTargets) {
  const struct {
    VkFormat format;
    bool srgb;
  } cases[] = {
      {VK_FORMAT_B8G8R8A8_SRGB, true},   {VK_FORMAT_R8G8B8A8_SRGB, true},  {VK_FORMAT_A8B8G8R8_SRGB_PACK32, true},
      {VK_FORMAT_B8G8R8A8_UNORM, false}, {VK_FORMAT_R8G8B8A8_UNORM, false}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, false},
      {VK_FORMAT_R16G16B16A16_SFLOAT, false}, {VK_FORMAT_UNDEFINED, false},
  };
  // Only the three _SRGB formats count; the UNORM, SFLOAT and UNDEFINED formats do not.
  for (const auto& c : cases) EXPECT_EQ(ZelvixVulkan_IsSrgbFormat(c.format), c.srgb) << int(c.format);
}

}  // namespace

namespace {

// Counts the calls that reach the displaced create function, so the test can check that the hook
// called it exactly once.
int g_displacedCalls = 0;

// VKAPI_ATTR and VKAPI_CALL give the fake the calling convention of PFN_vkCreateSwapchainKHR, so
// it can be stored in org_vkCreateSwapchainKHR.
VKAPI_ATTR VkResult VKAPI_CALL failingCreate(VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                             VkSwapchainKHR*) {
  g_displacedCalls++;
  // A distinct error, so the test can tell the displaced function's result apart from the hook's
  // own VK_ERROR_INITIALIZATION_FAILED.
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// The hooks with no renderer current pass the host's calls on; without a
// displaced function to pass to they fail the call instead of calling null.
TEST(VulkanHooks, PassThroughOrFailWithoutTheDisplacedFunction) {
  LogCapture log;
  // With no current renderer, the hooks only pass calls on.
  ASSERT_EQ(curZelvixVulkanRender, nullptr);
  // Saves the displaced functions so they can be restored at the end for the tests that follow.
  PFN_vkCreateSwapchainKHR savedCreate = org_vkCreateSwapchainKHR;
  PFN_vkQueuePresentKHR savedPresent = org_vkQueuePresentKHR;

  org_vkCreateSwapchainKHR = nullptr;
  org_vkQueuePresentKHR = nullptr;
  VkSwapchainKHR out = VK_NULL_HANDLE;
  EXPECT_EQ(ZelvixVulkanRender::Hook_vkCreateSwapchainKHR(VK_NULL_HANDLE, nullptr, nullptr, &out),
            VK_ERROR_INITIALIZATION_FAILED);
  EXPECT_TRUE(log.contains("ZelvixVulkanRender::Hook_vkCreateSwapchainKHR org_vkCreateSwapchainKHR is nullptr!"))
      << log.all();
  VkPresentInfoKHR present = {};
  present.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  // The present hook fails the same way when its displaced function is null.
  EXPECT_EQ(ZelvixVulkanRender::Hook_vkQueuePresentKHR(VK_NULL_HANDLE, &present), VK_ERROR_INITIALIZATION_FAILED);

  org_vkCreateSwapchainKHR = &failingCreate;
  g_displacedCalls = 0;
  // Now the call passes through: the fake's error comes back unchanged, and the fake ran once.
  EXPECT_EQ(ZelvixVulkanRender::Hook_vkCreateSwapchainKHR(VK_NULL_HANDLE, nullptr, nullptr, &out),
            VK_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(g_displacedCalls, 1);

  org_vkCreateSwapchainKHR = savedCreate;
  org_vkQueuePresentKHR = savedPresent;
}

}  // namespace
