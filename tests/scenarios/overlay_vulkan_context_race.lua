-- display: xvfb
-- labels: threads
-- The Vulkan game ends its render context (the hook runs before the game's
-- own destructor, which is where a game stops its present thread) while
-- that thread is inside a present, and a render function makes the game
-- present once more during the next start's first frame, before the
-- frame's end. The end of the context waits on no queue or device of the
-- game's (the validation layer's thread checks stay quiet), and the present
-- in between draws no overlay and shows no dialog; the start draws again.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.frame(3)
assert_eq(hooks.state().stage, 3, "running")

local HOST = overlay.host_state_name(z)
host.present_thread(true)
for round = 1, 16 do
  host.frame(1)
  host.during_present(function() host.destroy_renderer() end)
  assert_eq(hooks.state().stage, 2, "render context ended, round " .. round)
  overlay.in_main(z, string.format([[
    Z.setGUIRenderFn(function(pass)
      if pass ~= 1 then return end
      Z.setGUIRenderFn(function() end)
      Z.LuaStates.runString(%q, "host.present_now()")
    end)]], HOST))
  host.set_renderer("vulkan")
  host.frame(3)
  assert_eq(hooks.state().stage, 3, "started on the next render context, round " .. round)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn after that start, round " .. round)
  overlay.validation_clean("round " .. round)
  assert_eq(#host.dialogs(), 0, "no dialog, round " .. round)
end
host.present_thread(false)
