-- display: xvfb
-- Teardowns (check()) on the UI thread while the Vulkan game's present
-- thread is inside its present, and starts again on the UI thread while
-- that thread presents the frames before (every other round) or with the
-- game presenting on its UI thread: the renderer is freed only after the
-- present that uses it has finished, the next start draws again, and the
-- overlay never uses the game's queue from the UI thread (the validation
-- layer's thread checks stay quiet).
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.frame(3)
assert_eq(hooks.state().stage, 3, "running")

for round = 1, 24 do
  host.present_thread(true)
  host.frame(1)
  host.during_present(function() z.check() end)
  assert_eq(hooks.state().stage, 2, "torn down, round " .. round)
  host.present_thread(round % 2 == 0)
  host.frame(3)
  assert_eq(hooks.state().stage, 3, "started again, round " .. round)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn after the start, round " .. round)
  overlay.validation_clean("round " .. round)
end
host.present_thread(false)
assert_eq(#host.dialogs(), 0, "no dialog")
