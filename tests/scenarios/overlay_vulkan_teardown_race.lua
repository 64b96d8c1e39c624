-- testhost: --set vk_validation=off
-- display: xvfb
-- Teardowns (check()) on the UI thread while the Vulkan game's present
-- thread is inside its present: the renderer is freed only after the
-- present that uses it has finished, and the next start draws again. The
-- validation layer is off here: the renderer's device-wide waits meet the
-- game's own queue use on the other thread, which nothing orders.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.frame(3)
assert_eq(hooks.state().stage, 3, "running")

for round = 1, 25 do
  host.present_thread(true)
  host.frame(1)
  host.during_present(function() z.check() end)
  assert_eq(hooks.state().stage, 2, "torn down, round " .. round)
  host.present_thread(false)
  host.frame(2)
  assert_eq(hooks.state().stage, 3, "started again, round " .. round)
end
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn after the last start")
assert_eq(#host.dialogs(), 0, "no dialog")
