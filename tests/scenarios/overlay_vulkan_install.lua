-- display: xvfb
-- The Vulkan renderer's install rules on the Vulkan game (tests/CMakeLists.txt
-- runs this script once per case, naming it with --set vk_case=NAME along
-- with the stand-in options that make it): each refusal is one logged error
-- and stage 99 for that start, with the host's frames going on untouched;
-- a teardown lets the next start try once more. The module's own hooks,
-- left in the table by a teardown, are accepted.
local overlay = require "overlay"
local hooks = overlay.hooks

local case = host.options().set.vk_case or "own_hooks"
-- message: the refusal's text; nil: the renderer starts.
local EXPECT = {
  own_hooks = {},
  discovery_failed = {message = "GUI_Render_InitVulkan: the host's Vulkan objects were not found"},
  table_from_instance = {message = "ZelvixVulkanRender: vkBindImageMemory = "},
  foreign_hook = {message = "ZelvixVulkanRender: vkCreateSwapchainKHR = "},
  context_window = {message = "VulkanRenderContext->sdlwindow mismatch"},
}
local want = assert(EXPECT[case], "unknown case " .. case)

local z = overlay.start_vulkan()
host.mouse_move(700, 500)

local function start(n)
  host.frame(3)
  local s = hooks.state()
  if want.message then
    assert_eq(s.stage, 99, "refused")
    assert_eq(s.platform_backend, false, "nothing left running")
    assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "nothing drawn")
    assert_eq(overlay.dialogs_with(want.message), n, "refusal logged once per start")
  else
    assert_eq(s.stage, 3, "running")
    assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn")
  end
  assert_eq(host.counters().frames, 3 * n, "the host's frames run")
end

start(1)
z.check()
assert_eq(hooks.state().stage, 2, "torn down")
start(2)
if case == "foreign_hook" then
  -- the other program's hook stays in the host's path
  local before = host.counters().foreign_create_calls
  host.resize(800, 600)
  assert_eq(host.counters().foreign_create_calls, before + 1, "the foreign hook still runs")
  host.frame(1)
  assert_contains(host.output(), "mismatch VRX2", "the mismatch names both pointers")
end
if not want.message then assert_eq(#host.dialogs(), 0, "no dialog") end
overlay.validation_clean()
