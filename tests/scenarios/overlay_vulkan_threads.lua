-- display: xvfb
-- The Vulkan game presents on a thread of its own while its UI thread
-- builds the next frame: every present draws the copy of the frame's draw
-- data made when that frame ended, never lists being rebuilt (pixels stay
-- right, the validation layer and the sanitizers stay quiet).
local overlay = require "overlay"
local hooks = overlay.hooks

local MOD = "200,40,40"
local z = overlay.start_vulkan()
overlay.mod_window(z, 880, 40, 120, 80, MOD)  -- clear of the console
hooks.console_open(true)
for i = 1, 100 do print("console line " .. i) end
host.mouse_move(700, 500)
host.frame(3)
assert_eq(hooks.state().stage, 3, "running")

host.present_thread(true)
for _ = 1, 20 do
  host.frame(3)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar")
  assert_eq(overlay.pixel(940, 80), MOD, "mod window")
  assert_eq(overlay.pixel(700, 500), overlay.CLEAR, "the host's")
end
host.present_thread(false)
assert_eq(#host.dialogs(), 0, "no dialog")
overlay.validation_clean()
