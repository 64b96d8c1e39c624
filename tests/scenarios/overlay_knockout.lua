-- display: xvfb
-- Set-up with the host's sites knocked out (tests/CMakeLists.txt runs this
-- script once per case with its --knockout options; without any it checks
-- the complete host): each missing site gives its message and the set-up
-- result of the overlay, nothing crashes, and the host's frames still run,
-- with the overlay where its frame hook was placed.
local overlay = require "overlay"
local hooks = overlay.hooks

local FAILED = "FAILED TO SetupOpenGL, please disable native / rendertype via settings.lua"

-- messages: level-4 texts expected; failed: set-up returned 1; drawn: the
-- overlay shows after frames; discovery: the Vulkan discovery succeeded.
local HOOKS_PLACED = {drawn = true}
local EXPECT = {
  [""] = {messages = {}, drawn = true, discovery = true, getter = "SetRelativeMouseMode"},
  GetGLContextImpl_inSetRelativeMouseMode = {messages = {}, drawn = true, discovery = true, getter = "SummerUpdate"},
  ["GetGLContextImpl_inSetRelativeMouseMode GetGLContextImpl_inCGameUI_SummerUpdate"] = {
    messages = {"Can't find GetGLContextImpl_inSetRelativeMouseMode neither GetGLContextImpl_inCGameUI_SummerUpdate"},
    failed = true, drawn = false},
  OpenGLRenderContext_typename = {
    messages = {"VTableLinuxByName: 19OpenGLRenderContext not found", "Can't find OpenGLRenderContext_vtable"},
    failed = true, drawn = false},
  VulkanRenderContext_typename = {messages = {"VTableLinuxByName: 19VulkanRenderContext not found"},
                                  failed = true, drawn = false},
  SDL_PollEvent = {messages = {"Can't find call to SDL_PollEvent"}, failed = true, drawn = false},
  UI_CCore_Render_CallToolTipManager = {messages = {"Can't find UI::CCore::Render call to CToolTipManager"},
                                        failed = true, drawn = false},
  -- from here on the frame hook is in place: the overlay starts all the same
  SDLQuitCallWrapper = {messages = {"Can't find SDLQuitCallWrapper"}, failed = true, drawn = true},
  vk_dispatch_table = {messages = {"Can't find DynamicDispatchForVkInstance"}, failed = true, drawn = true,
                       no_dispatch = true},
  vk_instance_linux2 = {messages = {}, drawn = true, discovery = true},
  ["vk_instance_linux2 vk_instance"] = {messages = {"Can't find VulkanRenderContext_VkInstance location"},
                                        failed = true, drawn = true},
  vk_device = {messages = {"Can't find VulkanRenderContext_VkDevice location"}, failed = true, drawn = true},
  vk_physical_device = {messages = {"Can't find VulkanRenderContext_VkPhysicalDevice location"}, failed = true,
                        drawn = true},
  vk_swapchain = {messages = {"Can't find VulkanRenderContext_VkSwapchainKHR location"}, failed = true, drawn = true},
  vk_swapdata = {messages = {"Can't find VulkanRenderContext_SwapData location"}, failed = true, drawn = true},
  vk_present_queue = {messages = {"Can't find VulkanRenderContext_m_presentQueue location"}, failed = true,
                      drawn = true},
}

local case = table.concat(host.options().knockout, " ")
local want = assert(EXPECT[case], "no expectation for knock-out '" .. case .. "'")

overlay.start()
local dialogs = host.dialogs()
for _, m in ipairs(want.messages) do
  assert_eq(overlay.dialogs_with(m), 1, "message '" .. m .. "'")
end
assert_eq(overlay.dialogs_with(FAILED), want.failed and 1 or 0, "set-up failure reported")
assert_eq(#dialogs, #want.messages + (want.failed and 1 or 0), "no other dialog")

local s = hooks.state()
assert_eq(s.stage, want.failed and 0 or 2, "stage after set-up")
assert_eq(s.discovery, want.discovery == true, "discovery succeeded")
local offsets = hooks.offsets()
if want.no_dispatch then assert_eq(offsets.dispatch, 0, "no dispatch table stored") end

host.frame(3)
assert_eq(host.counters().tooltip_renders, 3, "the host's frames run")
assert_eq(hooks.state().stage, want.drawn and 3 or 0, "stage after frames")
assert_eq(overlay.pixel(106, 3), want.drawn and overlay.MENUBAR or overlay.CLEAR, "overlay drawn")
if want.getter then assert_eq(host.glcontext_getter(), want.getter, "getter used") end
assert_eq(#host.dialogs(), #dialogs, "no dialog from the frames")

if case == "" then
  -- What the complete host gives: the offsets of its Vulkan render context,
  -- the graphics queue right before the present queue, the families 16
  -- bytes before their queues, and the wrapper reading the live object.
  local want_offsets = {sdlwindow = 56, width = 48, height = 52, instance = 80, device = 96, physical_device = 104,
                        graphic_family = 216, present_family = 224, graphic_queue = 232, present_queue = 240,
                        swapchain = 432, swapdata = 1784}
  for k, v in pairs(want_offsets) do assert_eq(offsets[k], v, "offset " .. k) end
  assert(offsets.dispatch > 0 and offsets.dispatch < 2 ^ 31, "dispatch table below 2 GiB")
  local out = host.output()
  for _, line in ipairs({"Pos_VulkanRenderContext_VkInstance  00000050", "Pos_VulkanRenderContext_VkDevice  00000060",
                         "Pos_VulkanRenderContext_VkSwapchainKHR  000001B0", "Pos_VulkanRenderContext_swapdata  000006F8",
                         "Pos_VulkanRenderContext_m_graphicQueue 000000E8",
                         "Pos_VulkanRenderContext_m_presentQueue 000000F0"}) do
    assert_contains(out, line, "trace")
  end
  local context = host.vulkan_context()
  local w = hooks.wrapper(context)
  local expect = {width = 1024, height = 720, instance = "0", device = "0",
                  physical_device = "1100000000000104", graphic_family = 3, present_family = 5,
                  graphic_queue = "1100000000000232", present_queue = "1100000000000240",
                  swapchain = "1100000000000432", format = 44, color_space = 0}
  for k, v in pairs(expect) do assert_eq(w[k], v, "wrapper " .. k) end
  assert(w.sdlwindow > 0, "window read")
end
