// Discovery of the host's Vulkan objects at overlay set-up, and the wrapper
// that reads a live host Vulkan render context with the offsets found.
#include "GUI/GUIVulkan.h"

#include <cstring>

#include "BlockSearch.h"
#include "GUI/GUI.h"
#include "Records.h"
#include "platform.h"

// Address of the host's dispatch table, found by the first discovery record. Every later record
// locates a call through this table, which is why GUIVulkan_Setup runs that record first.
VXRDispatchLoaderDynamicX* VXR2DynamicDispatchForVkInstance = nullptr;
// Byte offsets into the host's Vulkan render context, written by the records below. They stay 0
// until GUIVulkan_Setup runs, and they reach VulkanRenderContextWrapper only when every step of
// that function succeeds.
uint64_t Pos_VulkanRenderContext_VkInstance = 0;
uint64_t Pos_VulkanRenderContext_VkDevice = 0;
uint64_t Pos_VulkanRenderContext_VkPhysicalDevice = 0;
uint64_t Pos_VulkanRenderContext_VkSwapchainKHR = 0;
uint64_t Pos_VulkanRenderContext_swapdata = 0;
uint64_t Pos_VulkanRenderContext_m_graphicQueue = 0;
uint64_t Pos_VulkanRenderContext_m_presentQueue = 0;
// Set by the last statement of a successful GUIVulkan_Setup, after the wrapper's offsets have been
// written, so it is never true while those offsets still hold their defaults.
bool GUIVulkan_DiscoverySucceeded = false;

#ifndef _WIN32
// clang-format off
FRAGMENT_RECORD(fragCode_findDynamicDispatchForVkInstance_code,
  REC_SEARCH("\x48\x8d\x95\x14\xff\xff\xff\x41\x89\xc5\x89\x85\x14\xff\xff\xff"),
  REC_LIMIT(96),
  REC_SEARCH("\x48\xc7\x85\x30\xff\xff\xff"),
  REC_STORE_AS(FRAGMENT_OP_STOREINT32, VXR2DynamicDispatchForVkInstance),
  REC_END);

// Differs from the next record only in the three bytes it compares at the load. On Linux
// GUIVulkan_Setup tries this record first and uses the next one as its fallback.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkInstance_code_LINUX2,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1440),
  REC_FROM_FIRST(-6),
  REC_SETREG(1),
  REC_COMPARE("\x48\x8b\x7b"),
  REC_GETREG(1),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkInstance),
  REC_END);

// Linux fallback for the instance offset; on Windows the record of the same name further down is
// the only one.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkInstance_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1440),
  REC_FROM_FIRST(-6),
  REC_SETREG(1),
  REC_COMPARE("\x49\x8b\x7f"),
  REC_GETREG(1),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkInstance),
  REC_END);

// Same steps on both platforms: the load sits just before the call and is checked as a two-byte
// opcode before its displacement is stored.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkDevice_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1656),
  REC_FROM_FIRST(-4),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkDevice),
  REC_END);

// Unlike the Windows shape, this one backs up well before the call and searches forward for the
// register load, then steps back over its opcode to reach the displacement.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkPhysicalDevice_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2416),
  REC_FROM_FIRST(-83),
  REC_SEARCH("\x49\x8b\x7f"),
  REC_SKIP(-3),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkPhysicalDevice),
  REC_END);

// Same search-then-step-back shape as the physical device record, starting 37 bytes before the
// call.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkSwapchainKHR_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1640),
  REC_FROM_FIRST(-37),
  REC_SEARCH("\x48\x8b\xb3"),
  REC_SKIP(-3),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkSwapchainKHR),
  REC_END);

// Stores where the swap-data pointer sits in the context; the wrapper later follows that pointer
// to the host's VulkanRenderContext_SwapDataInfo.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_SwapData_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1632),
  REC_FROM_FIRST(-27),
  REC_SEARCH("\x49\x8b\x87"),
  REC_SKIP(-3),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_swapdata),
  REC_END);

// On Linux only the present queue is searched for; GUIVulkan_Setup derives the graphics queue from
// it.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkQueue_present_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2768),
  REC_FROM_FIRST(-97),
  REC_SEARCH("\x48\x8b\xbb"),
  REC_SKIP(-3),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_m_presentQueue),
  REC_END);

// The graphics queue's own record in the Windows host's shape; this host
// keeps the graphics queue right before the present queue instead.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkQueue_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2784),
  REC_STEP(FRAGMENT_OP_DEBUG),
  REC_FROM_FIRST(-7),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_m_graphicQueue),
  REC_END);
// clang-format on
#else  // _WIN32
// clang-format off
// The host fills in a structure of a fixed type right after it took its
// table's address into a register.
FRAGMENT_RECORD(fragCode_findDynamicDispatchForVkInstance_code,
  REC_SEARCH("\xc7\x85\x83\x00\x00\x00\x28\x52\x9f\x3b"),
  REC_FROM_FIRST(-15),
  REC_STORE(VXR2DynamicDispatchForVkInstance),
  REC_END);

// Stores the displacement 4 bytes before the call with no compare, unlike the device record that
// follows.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkInstance_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1112),
  REC_FROM_FIRST(-4),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkInstance),
  REC_END);

FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkDevice_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1656),
  REC_FROM_FIRST(-4),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkDevice),
  REC_END);

// Same shape as the device record, anchored on a different call through the dispatch table.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkPhysicalDevice_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2488),
  REC_FROM_FIRST(-4),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkPhysicalDevice),
  REC_END);

// The device is loaded right before the call, the swapchain 7 bytes before that.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkSwapchainKHR_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1640),
  REC_FROM_FIRST(-4),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_SKIP(-7),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_VkSwapchainKHR),
  REC_END);

// Instance and surface are loaded right before the call; the swap-data
// pointer they come from is loaded 18 bytes before it.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_SwapData_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 1632),
  REC_FROM_FIRST(-4),
  REC_COMPARE("\x48\x8b"),
  REC_FROM_FIRST(-8),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-12),
  REC_COMPARE("\x48\x8b"),
  REC_SKIP(-2),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_swapdata),
  REC_END);

// Both Windows queue records read the displacement 7 bytes before their calls, with no compare.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkQueue_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2784),
  REC_FROM_FIRST(-7),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_m_graphicQueue),
  REC_END);

// Its result must be at least 16 as well, or GUIVulkan_Setup rejects it.
FRAGMENT_RECORD(fragCode_VulkanRenderContext_VkQueue_present_code,
  REC_FIND_CALL_TO(VXR2DynamicDispatchForVkInstance, 2768),
  REC_FROM_FIRST(-7),
  REC_STORE_AS(FRAGMENT_OP_STOREDISPLACEMENT, Pos_VulkanRenderContext_m_presentQueue),
  REC_END);
// clang-format on
#endif  // _WIN32

// A found offset names an 8-byte handle or pointer inside the host context:
// a negative, unaligned or far offset means the record matched some other
// load, and reading with it would leave the object.
static bool plausibleOffset(uint64_t offset) {
  // A displacement that was sign-extended into the unsigned value turns negative again here. For
  // example, 0xFFFFFFFFFFFFFFF8 becomes -8 and is rejected.
  int64_t v = static_cast<int64_t>(offset);
  // 432 passes (below 4096 and a multiple of 8); 436 fails the alignment test and 4096 fails the
  // range test.
  return v >= 0 && uint64_t(v) < kVulkanContextMaxOffset && v % 8 == 0;
}

namespace {
// One discovery step: a record, an optional second record tried when the first fails, the offset
// it fills, and the message logged when neither succeeds.
struct DiscoveryStep {
  FragmentCode* record;
  // Null means there is no second try.
  FragmentCode* fallback;
  uint64_t* found;  // null: the record stores an address, not an offset
  const char* missing;
};
}  // namespace

// Returns 0 once every step has passed and the wrapper's offsets have been replaced. Returns 1
// after logging one message at the first failure. The wrapper then keeps its defaults and
// GUIVulkan_DiscoverySucceeded stays false, though Pos_ values found before the failure remain
// written.
int GUIVulkan_Setup() {
  // Order matters: the dispatch-table step must come first because every later record searches for
  // calls through the table it stores.
  const DiscoveryStep steps[] = {
      {&fragCode_findDynamicDispatchForVkInstance_code, nullptr, nullptr, "Can't find DynamicDispatchForVkInstance"},
#ifndef _WIN32
      {&fragCode_VulkanRenderContext_VkInstance_code_LINUX2, &fragCode_VulkanRenderContext_VkInstance_code,
       &Pos_VulkanRenderContext_VkInstance, "Can't find VulkanRenderContext_VkInstance location"},
#else
      // One instance record.
      {&fragCode_VulkanRenderContext_VkInstance_code, nullptr, &Pos_VulkanRenderContext_VkInstance,
       "Can't find VulkanRenderContext_VkInstance location"},
#endif
      {&fragCode_VulkanRenderContext_VkDevice_code, nullptr, &Pos_VulkanRenderContext_VkDevice,
       "Can't find VulkanRenderContext_VkDevice location"},
      {&fragCode_VulkanRenderContext_VkPhysicalDevice_code, nullptr, &Pos_VulkanRenderContext_VkPhysicalDevice,
       "Can't find VulkanRenderContext_VkPhysicalDevice location"},
      {&fragCode_VulkanRenderContext_VkSwapchainKHR_code, nullptr, &Pos_VulkanRenderContext_VkSwapchainKHR,
       "Can't find VulkanRenderContext_VkSwapchainKHR location"},
      {&fragCode_VulkanRenderContext_SwapData_code, nullptr, &Pos_VulkanRenderContext_swapdata,
       "Can't find VulkanRenderContext_SwapData location"},
#ifdef _WIN32
      // The graphics queue is found on its own.
      {&fragCode_VulkanRenderContext_VkQueue_code, nullptr, &Pos_VulkanRenderContext_m_graphicQueue,
       "Can't find VulkanRenderContext_m_graphicQueue location"},
#endif
      {&fragCode_VulkanRenderContext_VkQueue_present_code, nullptr, &Pos_VulkanRenderContext_m_presentQueue,
       "Can't find VulkanRenderContext_m_presentQueue location"},
  };
  // A step passes when its record runs without error and, if it fills an offset, that offset is
  // plausible. A record that matches but yields an implausible offset therefore also triggers the
  // fallback, which overwrites the same Pos_ value.
  for (const DiscoveryStep& step : steps) {
    bool ok = FragmentRunCodeX(step.record) == 0 && (!step.found || plausibleOffset(*step.found));
    if (!ok && step.fallback)
      ok = FragmentRunCodeX(step.fallback) == 0 && (!step.found || plausibleOffset(*step.found));
    // The first failing step ends the whole set-up, so later records never run.
    if (!ok) {
      msglog(4, "%s", step.missing);
      return 1;
    }
  }
  // The queues' families lie 16 bytes before the queues: an offset below 16
  // would put them before the object.
  if (Pos_VulkanRenderContext_m_presentQueue < 16) {
    // plausibleOffset accepts 0 and 8, and this rejects both. Otherwise present - 16 below would
    // wrap around as a uint32_t.
    msglog(4, "Can't find VulkanRenderContext_m_presentQueue location");
    return 1;
  }
#ifndef _WIN32
  // The host keeps the graphics queue right before the present queue.
  Pos_VulkanRenderContext_m_graphicQueue = Pos_VulkanRenderContext_m_presentQueue - 8;
#else
  // On Windows the graphics queue has its own record, so it gets the same lower bound as the
  // present queue.
  if (Pos_VulkanRenderContext_m_graphicQueue < 16) {
    msglog(4, "Can't find VulkanRenderContext_m_graphicQueue location");
    return 1;
  }
#endif

  // Truncating to 32 bits loses nothing here, because each value passed the range checks above.
  msglog(99, "Pos_VulkanRenderContext_VkInstance  %08X", uint32_t(Pos_VulkanRenderContext_VkInstance));
  msglog(99, "Pos_VulkanRenderContext_VkDevice  %08X", uint32_t(Pos_VulkanRenderContext_VkDevice));
  msglog(99, "Pos_VulkanRenderContext_VkSwapchainKHR  %08X", uint32_t(Pos_VulkanRenderContext_VkSwapchainKHR));
  msglog(99, "Pos_VulkanRenderContext_swapdata  %08X", uint32_t(Pos_VulkanRenderContext_swapdata));
  msglog(99, "Pos_VulkanRenderContext_m_graphicQueue %08X", uint32_t(Pos_VulkanRenderContext_m_graphicQueue));
  msglog(99, "Pos_VulkanRenderContext_m_presentQueue %08X", uint32_t(Pos_VulkanRenderContext_m_presentQueue));

  using W = VulkanRenderContextWrapper;
  // From here on every wrapper reads with these offsets. Each queue family is taken 16 bytes
  // before its queue; for example, a present queue at 240 gives a family at 224, matching the
  // defaults below.
  W::posVkDevice = uint32_t(Pos_VulkanRenderContext_VkDevice);
  W::posVkPhysicalDevice = uint32_t(Pos_VulkanRenderContext_VkPhysicalDevice);
  W::posVkInstance = uint32_t(Pos_VulkanRenderContext_VkInstance);
  W::posGraphicQueue = uint32_t(Pos_VulkanRenderContext_m_graphicQueue);
  W::posPresentQueue = uint32_t(Pos_VulkanRenderContext_m_presentQueue);
  W::posGraphicQueueFamily = uint32_t(Pos_VulkanRenderContext_m_graphicQueue - 16);
  W::posPresentQueueFamily = uint32_t(Pos_VulkanRenderContext_m_presentQueue - 16);
  W::posVkSwapchainKHR = uint32_t(Pos_VulkanRenderContext_VkSwapchainKHR);
  W::posVulkanRenderContext_SwapDataInfoPtr = uint32_t(Pos_VulkanRenderContext_swapdata);
  // Set only after every offset above is in place.
  GUIVulkan_DiscoverySucceeded = true;
  return 0;
}

// ---- the wrapper ---------------------------------------------------------------------

#ifndef _WIN32
uint32_t VulkanRenderContextWrapper::posSDLWindow = 56;
#else
// The window pointer's offset is never changed by discovery; only the platform chooses it.
uint32_t VulkanRenderContextWrapper::posSDLWindow = 64;
#endif
// Width and height are 32-bit values 8 and 4 bytes before the window pointer. On Windows, for
// example, 64 gives 56 and 60. These initializers follow posSDLWindow in this same translation
// unit, so they see its value.
uint32_t VulkanRenderContextWrapper::posSDLWindow_width = VulkanRenderContextWrapper::posSDLWindow - 8;
uint32_t VulkanRenderContextWrapper::posSDLWindow_height = VulkanRenderContextWrapper::posSDLWindow - 4;
// Defaults in effect until GUIVulkan_Setup succeeds and overwrites them with the discovered
// offsets.
uint32_t VulkanRenderContextWrapper::posVkDevice = 96;
uint32_t VulkanRenderContextWrapper::posVkPhysicalDevice = 104;
uint32_t VulkanRenderContextWrapper::posVkInstance = 80;
uint32_t VulkanRenderContextWrapper::posVkSurfaceKHR_fromSDL_CreateSurface = 16;
uint32_t VulkanRenderContextWrapper::posGraphicQueueFamily = 216;
uint32_t VulkanRenderContextWrapper::posPresentQueueFamily = 224;
uint32_t VulkanRenderContextWrapper::posGraphicQueue = 232;
uint32_t VulkanRenderContextWrapper::posPresentQueue = 240;
uint32_t VulkanRenderContextWrapper::posVkSwapchainKHR = 432;
uint32_t VulkanRenderContextWrapper::posVulkanRenderContext_SwapDataInfoPtr = 1784;

// Copies sizeof(T) bytes from dataptr + offset with memcpy, so the field need not be aligned for
// T. There is no bounds check, so dataptr must point at a live host context.
template <typename T>
T VulkanRenderContextWrapper::read(uint32_t offset) const {
  T value;
  memcpy(&value, dataptr + offset, sizeof value);
  return value;
}

// Returns the pointer stored in the context, which may be null; only getSwapchain_surface tests
// for that.
VulkanRenderContext_SwapDataInfo* VulkanRenderContextWrapper::swapData() const {
  return read<VulkanRenderContext_SwapDataInfo*>(posVulkanRenderContext_SwapDataInfoPtr);
}

// These getters re-read the host context on every call, so they reflect its current state rather
// than a copy taken at construction.
uint32_t VulkanRenderContextWrapper::getSDLWindow_width() { return read<uint32_t>(posSDLWindow_width); }
uint32_t VulkanRenderContextWrapper::getSDLWindow_height() { return read<uint32_t>(posSDLWindow_height); }
SDL_Window* VulkanRenderContextWrapper::getSDLWindow() { return read<SDL_Window*>(posSDLWindow); }
VkDevice VulkanRenderContextWrapper::getVkDevice() { return read<VkDevice>(posVkDevice); }
VkInstance VulkanRenderContextWrapper::getVkInstance() { return read<VkInstance>(posVkInstance); }
VkPhysicalDevice VulkanRenderContextWrapper::getVkPhysicalDevice() {
  return read<VkPhysicalDevice>(posVkPhysicalDevice);
}
uint32_t VulkanRenderContextWrapper::getGraphicQueueFamily() { return read<uint32_t>(posGraphicQueueFamily); }
uint32_t VulkanRenderContextWrapper::getPresentQueueFamily() { return read<uint32_t>(posPresentQueueFamily); }
VkQueue VulkanRenderContextWrapper::getGraphicQueue() { return read<VkQueue>(posGraphicQueue); }
VkQueue VulkanRenderContextWrapper::getPresentQueue() { return read<VkQueue>(posPresentQueue); }
VkSwapchainKHR VulkanRenderContextWrapper::getVkSwapchainKHR() { return read<VkSwapchainKHR>(posVkSwapchainKHR); }
// Both this getter and getImageColorSpace require the context's swap-data record to be present,
// since they read through it directly.
VkFormat VulkanRenderContextWrapper::getSwapchain_imageFormat() { return swapData()->m_VkSurfaceFormatKHR.format; }
VkColorSpaceKHR VulkanRenderContextWrapper::getImageColorSpace() {
  return swapData()->m_VkSurfaceFormatKHR.colorSpace;
}
VkSurfaceKHR VulkanRenderContextWrapper::getSwapchain_surface() {
  VulkanRenderContext_SwapDataInfo* record = swapData();
  // With no swap-data record this returns VK_NULL_HANDLE instead of reading through a null
  // pointer.
  return record ? record->surface : VK_NULL_HANDLE;
}
