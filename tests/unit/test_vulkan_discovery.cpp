// The discovery of the host's Vulkan objects on host code laid out here: a
// dispatch table and code below 2 GiB, with the table's address stored
// after its anchor and each handle loaded before a call through its entry.
// Offsets that cannot name a handle of the context fail their record.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "BlockSearch.h"
#include "GUI/GUIVulkan.h"
#include "platform.h"
#include "test_support.h"

namespace {

constexpr uintptr_t kRegion = 0x23400000;  // below 2 GiB, like a non-PIE host's code and data
// 64 KiB holds the laid-out code below kTableOffset and the dispatch table above it.
constexpr size_t kRegionSize = 0x10000;
// The table starts 32 KiB in, so every entry a call goes through lies past the code.
constexpr size_t kTableOffset = 0x8000;

struct HostCode {
  uint8_t* base = nullptr;
  std::vector<uint8_t> code;

  // The absolute address of the dispatch table; it fits in 32 bits because the region lies below 2
  // GiB.
  uintptr_t table() const { return kRegion + kTableOffset; }
  void bytes(std::initializer_list<uint8_t> b) { code.insert(code.end(), b); }
  // Appends v with its least significant byte first, the order in which x86-64 stores immediates
  // and displacements.
  void le32(uint32_t v) {
    for (int i = 0; i < 4; i++) code.push_back(uint8_t(v >> (8 * i)));
  }
  void pad() { code.insert(code.end(), 112, 0x90); }
  // call [rip + table + entry]
  void callThrough(uint32_t entry) {
    // The displacement is measured from the end of the 6-byte instruction: with the call at offset
    // 0x80, next is 0x23400086, and entry 1440 (0x5a0) targets 0x234085a0, so the stored disp32 is
    // 0x851a.
    uintptr_t next = kRegion + code.size() + 6;
    bytes({0xff, 0x15});
    le32(uint32_t(int32_t(int64_t(table() + entry) - int64_t(next))));
  }
};

struct DiscoveryCase {
  const char* name;
  // This is read as a signed byte, so 0xf8 means -8.
  uint8_t device;       // disp8 of the device load
  uint32_t swapchain;   // disp32 of the swapchain load
  uint32_t present;     // disp32 of the present-queue load
  const char* missing;  // the message, or null: discovery succeeds
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const DiscoveryCase& c) { return os << c.name; }

// Found comes first, so the failure cases that follow also check that TearDown restored the
// offsets Found changed.
const DiscoveryCase kCases[] = {
    {"Found", 0x70, 0x1c0, 0x100, nullptr},
    {"NegativeOffset", 0xf8, 0x1c0, 0x100, "Can't find VulkanRenderContext_VkDevice location"},
    {"UnalignedOffset", 0x71, 0x1c0, 0x100, "Can't find VulkanRenderContext_VkDevice location"},
    {"OffsetBeyondTheContext", 0x70, 0x100000, 0x100, "Can't find VulkanRenderContext_VkSwapchainKHR location"},
    {"PresentQueueWithoutRoomForItsFamily", 0x70, 0x1c0, 0x8,
     "Can't find VulkanRenderContext_m_presentQueue location"},
};

class VulkanDiscovery : public ::testing::TestWithParam<DiscoveryCase> {
 protected:
  void SetUp() override {
    // Saves the wrapper's current offsets and its success flag, both of which discovery
    // overwrites, so TearDown can put them back.
    for (size_t i = 0; i < kOffsets; i++) saved[i] = *offsets[i];
    savedSucceeded = GUIVulkan_DiscoverySucceeded;
    // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already at that address; on any
    // other result the case is skipped, and host.base stays null for TearDown.
    void* p = mmap(reinterpret_cast<void*>(kRegion), kRegionSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != reinterpret_cast<void*>(kRegion)) GTEST_SKIP() << "cannot map below 2 GiB here";
    host.base = static_cast<uint8_t*>(p);
  }
  void TearDown() override {
    // Unmaps only when SetUp actually mapped the region.
    if (host.base) munmap(host.base, kRegionSize);
    // Each case starts from the wrapper's own offsets, whatever ran before.
    for (size_t i = 0; i < kOffsets; i++) *offsets[i] = saved[i];
    GUIVulkan_DiscoverySucceeded = savedSucceeded;
  }

  void layOut(const DiscoveryCase& c) {
    HostCode& h = host;
    h.bytes({0x48, 0x8d, 0x95, 0x14, 0xff, 0xff, 0xff, 0x41, 0x89, 0xc5, 0x89, 0x85, 0x14, 0xff, 0xff, 0xff});
    h.bytes({0x90, 0x90, 0x48, 0xc7, 0x85, 0x30, 0xff, 0xff, 0xff});
    // The table's absolute address follows these bytes as a 32-bit immediate; the Found case
    // checks that discovery takes its dispatch table from this value.
    h.le32(uint32_t(h.table()));
    h.pad();
    h.bytes({0x48, 0x8b, 0x7b, 0x50, 0x31, 0xf6});  // mov rdi,[rbx+0x50]; xor esi,esi
    // Each handle load is followed by a call through its own table entry.
    h.callThrough(1440);
    h.pad();
    // c.device goes in as the 8-bit displacement, so this load carries the case's device offset.
    h.bytes({0x48, 0x8b, 0x7b, c.device});  // mov rdi,[rbx+d8]
    h.callThrough(1656);
    h.pad();
    h.bytes({0x49, 0x8b, 0x7f, 0x68, 0x31, 0xf6});  // mov rdi,[r15+0x68]; xor esi,esi
    h.callThrough(2416);
    h.pad();
    h.bytes({0x48, 0x8b, 0xb3});  // mov rsi,[rbx+d32]
    // The case's swapchain offset, written as a 32-bit displacement.
    h.le32(c.swapchain);
    h.callThrough(1640);
    h.pad();
    h.bytes({0x49, 0x8b, 0x87});  // mov rax,[r15+d32]
    // The swap-data offset is always 0x6f8, which Found expects to find in
    // posVulkanRenderContext_SwapDataInfoPtr.
    h.le32(0x6f8);
    h.callThrough(1632);
    h.pad();
    h.bytes({0x48, 0x8b, 0xbb});  // mov rdi,[rbx+d32]
    // The case's present-queue offset; in Found the positions of the graphic queue and of both
    // families are derived from it.
    h.le32(c.present);
    h.callThrough(2768);
    h.pad();
    // The code must end before the table, so the call targets land in the free area above it.
    ASSERT_LT(h.code.size(), kTableOffset);
    memcpy(h.base, h.code.data(), h.code.size());
    // The block covers only the copied code, not the table area above it.
    BlockMemReset(block, h.base, h.code.size());
    FragmentRunCodeXInit(&block);
  }

  HostCode host;
  BlockMem block{};

  using W = VulkanRenderContextWrapper;
  // These are the ten offsets the wrapper holds; each is saved and restored around every case.
  static constexpr size_t kOffsets = 10;
  uint32_t* const offsets[kOffsets] = {&W::posVkInstance,         &W::posVkDevice,
                                       &W::posVkPhysicalDevice,   &W::posVkSwapchainKHR,
                                       &W::posVulkanRenderContext_SwapDataInfoPtr,
                                       &W::posPresentQueue,       &W::posGraphicQueue,
                                       &W::posPresentQueueFamily, &W::posGraphicQueueFamily,
                                       &W::posSDLWindow};
  uint32_t saved[kOffsets] = {};
  bool savedSucceeded = false;
};

TEST_P(VulkanDiscovery, AcceptsOnlyOffsetsInsideTheContext) {
  const DiscoveryCase& c = GetParam();
  layOut(c);
  using W = VulkanRenderContextWrapper;
  LogCapture log;
  setMsgLogLevel(99);
  // Returns 0 when every record is found and 1 when any record fails.
  int result = GUIVulkan_Setup();
  if (!c.missing) {
    EXPECT_EQ(result, 0) << log.all();
    EXPECT_TRUE(GUIVulkan_DiscoverySucceeded);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(VXR2DynamicDispatchForVkInstance), host.table());
    // 0x50 and 0x68 come from the fixed loads through rbx and r15, and 0x70 from the case's disp8.
    EXPECT_EQ(W::posVkInstance, 0x50u);
    EXPECT_EQ(W::posVkDevice, 0x70u);
    EXPECT_EQ(W::posVkPhysicalDevice, 0x68u);
    EXPECT_EQ(W::posVkSwapchainKHR, 0x1c0u);
    EXPECT_EQ(W::posVulkanRenderContext_SwapDataInfoPtr, 0x6f8u);
    // The present queue is at 0x100; the expectations place the graphic queue 8, the present
    // family 16 and the graphic family 24 bytes below it, which is why a present offset of 0x8
    // leaves no room for its family.
    EXPECT_EQ(W::posPresentQueue, 0x100u);
    EXPECT_EQ(W::posGraphicQueue, 0xf8u);
    EXPECT_EQ(W::posPresentQueueFamily, 0xf0u);
    EXPECT_EQ(W::posGraphicQueueFamily, 0xe8u);
    EXPECT_TRUE(log.contains("Pos_VulkanRenderContext_m_presentQueue 00000100")) << log.all();
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(GUIVulkan_DiscoverySucceeded);
    EXPECT_TRUE(log.contains(c.missing)) << log.all();
    // The wrapper keeps its defaults.
    EXPECT_EQ(W::posVkDevice, 96u);
    EXPECT_EQ(W::posVkSwapchainKHR, 432u);
    EXPECT_EQ(W::posPresentQueue, 240u);
    EXPECT_EQ(W::posGraphicQueueFamily, 216u);
  }
}

// Each instantiation is named after the case's name field, so those names must stay valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, VulkanDiscovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

// The getters read the live host object at the wrapper's offsets, the two
// format getters through the swap-data pointer each time.
TEST(VulkanRenderContextWrapper, ReadsTheLiveObject) {
  // 1800 bytes cover the highest field, the 8-byte swap-data pointer at 1784 (0x6f8).
  alignas(8) uint8_t context[1800] = {};
  VulkanRenderContext_SwapDataInfo first{}, second{};
  first.m_VkSurfaceFormatKHR = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  second.m_VkSurfaceFormatKHR = {VK_FORMAT_R8G8B8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
  // Writes v's bytes at the offset, whatever its type, so the fields need no alignment of their
  // own.
  auto put = [&](size_t offset, auto v) { memcpy(context + offset, &v, sizeof v); };
  put(48, uint32_t(1920));
  put(52, uint32_t(1080));
  put(56, uint64_t(0x5600));
  put(80, uint64_t(0x8000));
  put(96, uint64_t(0x9600));
  put(104, uint64_t(0x10400));
  put(216, uint32_t(2));
  put(224, uint32_t(4));
  put(232, uint64_t(0x23200));
  put(240, uint64_t(0x24000));
  put(432, uint64_t(0x43200));
  // Stores the address of first as the swap-data pointer; the two format getters follow this
  // pointer.
  put(1784, &first);
  VulkanRenderContextWrapper w(context);
  EXPECT_EQ(w.getSDLWindow_width(), 1920u);
  EXPECT_EQ(w.getSDLWindow_height(), 1080u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getSDLWindow()), 0x5600u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getVkInstance()), 0x8000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getVkDevice()), 0x9600u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getVkPhysicalDevice()), 0x10400u);
  EXPECT_EQ(w.getGraphicQueueFamily(), 2u);
  EXPECT_EQ(w.getPresentQueueFamily(), 4u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getGraphicQueue()), 0x23200u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getPresentQueue()), 0x24000u);
  EXPECT_EQ(uint64_t(w.getVkSwapchainKHR()), 0x43200u);
  EXPECT_EQ(w.getSwapchain_imageFormat(), VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(w.getImageColorSpace(), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
  // Changing the pointer and the swapchain after construction shows that the getters read the
  // object on each call and keep nothing from construction.
  put(1784, &second);   // the host replaces its swap data
  put(432, uint64_t(0x43201));
  EXPECT_EQ(w.getSwapchain_imageFormat(), VK_FORMAT_R8G8B8A8_SRGB);
  EXPECT_EQ(w.getImageColorSpace(), VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT);
  EXPECT_EQ(uint64_t(w.getVkSwapchainKHR()), 0x43201u);
}

}  // namespace
