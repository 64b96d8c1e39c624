// The discovery of the host's Vulkan objects on code in the Windows host's
// shapes, laid out here: the table's address taken before a structure of a
// fixed type is filled in, each handle loaded before a call through its
// entry of the table, the graphics queue found by a record of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "GUI/GUIVulkan.h"
#include "platform.h"

namespace {

constexpr size_t kRegionSize = 0x10000;
constexpr size_t kTableOffset = 0x8000;

std::vector<std::string>* g_lines = nullptr;
void keepLine(char* line) {
  if (g_lines && strcmp(line, "\n") != 0) g_lines->push_back(line);
}

struct Offsets {
  uint8_t instance, device, physical;
  uint32_t swapchain, swapdata, graphics, present;
};

class WinVulkanDiscovery : public ::testing::Test {
 protected:
  using W = VulkanRenderContextWrapper;

  void SetUp() override {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, kRegionSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    for (size_t i = 0; i < kStatics; i++) saved[i] = *statics[i];
    savedSucceeded = GUIVulkan_DiscoverySucceeded;
    g_lines = &lines;
    previousSink = msglogsink;
    msglogsink = keepLine;
    previousLevel = msg_loglevel;
    setMsgLogLevel(99);
  }
  void TearDown() override {
    msglogsink = previousSink;
    setMsgLogLevel(previousLevel);
    g_lines = nullptr;
    for (size_t i = 0; i < kStatics; i++) *statics[i] = saved[i];
    GUIVulkan_DiscoverySucceeded = savedSucceeded;
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }

  void bytes(std::initializer_list<uint8_t> b) { code.insert(code.end(), b); }
  void le32(uint32_t v) {
    for (int i = 0; i < 4; i++) code.push_back(uint8_t(v >> (8 * i)));
  }
  void pad() { code.insert(code.end(), 32, 0x90); }
  // call [rip + table + entry]
  void callThrough(uint32_t entry) {
    const int64_t next = int64_t(code.size()) + 6;
    bytes({0xff, 0x15});
    le32(uint32_t(int32_t(int64_t(kTableOffset + entry) - next)));
  }

  // skipGraphics leaves out the call through the graphics queue's entry.
  void layOut(const Offsets& o, bool skipGraphics = false) {
    // lea rax,[rip+table]; mov [rbp+0x40],rax; mov [rbp+0x48],rax; the structure type
    bytes({0x48, 0x8d, 0x05});
    le32(uint32_t(kTableOffset - (code.size() + 4)));
    bytes({0x48, 0x89, 0x45, 0x40, 0x48, 0x89, 0x45, 0x48});
    bytes({0xc7, 0x85, 0x83, 0x00, 0x00, 0x00, 0x28, 0x52, 0x9f, 0x3b});
    pad();
    bytes({0x48, 0x8b, 0x4b, o.instance});  // mov rcx,[rbx+d8]
    callThrough(1112);
    pad();
    bytes({0x48, 0x8b, 0x4b, o.device});
    callThrough(1656);
    pad();
    bytes({0x48, 0x8b, 0x4b, o.physical});
    callThrough(2488);
    pad();
    bytes({0x48, 0x8b, 0x93});  // mov rdx,[rbx+d32]: the swapchain
    le32(o.swapchain);
    bytes({0x48, 0x8b, 0x4b, o.device});
    callThrough(1640);
    pad();
    bytes({0x48, 0x8b, 0x83});  // mov rax,[rbx+d32]: the swap data
    le32(o.swapdata);
    bytes({0x45, 0x33, 0xc0, 0x48, 0x8b, 0x50, 0x10, 0x48, 0x8b, 0x4b, o.instance});
    callThrough(1632);
    pad();
    if (!skipGraphics) {
      bytes({0x48, 0x8b, 0x8b});  // mov rcx,[rbx+d32]
      le32(o.graphics);
      callThrough(2784);
      pad();
    }
    bytes({0x48, 0x8b, 0x8b});
    le32(o.present);
    callThrough(2768);
    pad();
    ASSERT_LT(code.size(), kTableOffset);
    memcpy(base, code.data(), code.size());
    BlockMemReset(block, base, code.size());
    FragmentRunCodeXInit(&block);
  }

  bool logged(const std::string& needle) const {
    for (const std::string& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  uint8_t* base = nullptr;
  std::vector<uint8_t> code;
  BlockMem block{};
  std::vector<std::string> lines;
  void (*previousSink)(char*) = nullptr;
  int previousLevel = 0;

  static constexpr size_t kStatics = 9;
  uint32_t* const statics[kStatics] = {&W::posVkInstance,         &W::posVkDevice,     &W::posVkPhysicalDevice,
                                       &W::posVkSwapchainKHR,     &W::posGraphicQueue, &W::posPresentQueue,
                                       &W::posGraphicQueueFamily, &W::posPresentQueueFamily,
                                       &W::posVulkanRenderContext_SwapDataInfoPtr};
  uint32_t saved[kStatics] = {};
  bool savedSucceeded = false;
};

// The graphics queue is not taken to lie before the present queue: here
// it lies after it.
TEST_F(WinVulkanDiscovery, FindsEveryOffsetTheGraphicsQueueOnItsOwn) {
  layOut({0x58, 0x68, 0x70, 0x1c8, 0x700, 0x110, 0x100});
  ASSERT_EQ(GUIVulkan_Setup(), 0);
  EXPECT_TRUE(GUIVulkan_DiscoverySucceeded);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(VXR2DynamicDispatchForVkInstance), base + kTableOffset);
  EXPECT_EQ(W::posVkInstance, 0x58u);
  EXPECT_EQ(W::posVkDevice, 0x68u);
  EXPECT_EQ(W::posVkPhysicalDevice, 0x70u);
  EXPECT_EQ(W::posVkSwapchainKHR, 0x1c8u);
  EXPECT_EQ(W::posVulkanRenderContext_SwapDataInfoPtr, 0x700u);
  EXPECT_EQ(W::posGraphicQueue, 0x110u);
  EXPECT_EQ(W::posPresentQueue, 0x100u);
  EXPECT_EQ(W::posGraphicQueueFamily, 0x100u);
  EXPECT_EQ(W::posPresentQueueFamily, 0xf0u);
  EXPECT_TRUE(logged("Pos_VulkanRenderContext_m_graphicQueue 00000110"));
  EXPECT_TRUE(logged("Pos_VulkanRenderContext_VkSwapchainKHR  000001C8"));
}

TEST_F(WinVulkanDiscovery, WithoutTheGraphicsQueueCallNothingIsSet) {
  layOut({0x58, 0x68, 0x70, 0x1c8, 0x700, 0x110, 0x100}, true);
  GUIVulkan_DiscoverySucceeded = false;
  EXPECT_EQ(GUIVulkan_Setup(), 1);
  EXPECT_FALSE(GUIVulkan_DiscoverySucceeded);
  EXPECT_TRUE(logged("Can't find VulkanRenderContext_m_graphicQueue location"));
  for (size_t i = 0; i < kStatics; i++) EXPECT_EQ(*statics[i], saved[i]) << i;
}

// The host's window lies at 64 in its context, its size just before.
TEST(WinVulkanWrapper, WindowFieldsOfTheWindowsHost) {
  using W = VulkanRenderContextWrapper;
  EXPECT_EQ(W::posSDLWindow, 64u);
  EXPECT_EQ(W::posSDLWindow_width, 56u);
  EXPECT_EQ(W::posSDLWindow_height, 60u);
}

}  // namespace
