-- display: xvfb
-- also on: gcstress
-- check() called by script code inside a frame of the Vulkan overlay: the
-- teardown takes effect once the frame has ended (see lib/in_frame.lua).
local overlay = require "overlay"

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
require("in_frame").run(z, function(what)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
end)
overlay.validation_clean()

-- the host destroying its render context from inside a frame (script code
-- that drives the host) while a render function has a window open, which
-- then draws on: the rest of that frame draws nothing and nothing is shown
-- to the player
local HOST
for _, st in ipairs(z.LuaStates.getAll()) do
  if st.id == string.format("%.0f", host.state_address()) then HOST = st.name end
end
overlay.in_main(z, string.format([[
  local im, frames = Z.getGUIBindings(), 0
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    frames = frames + 1
    im.Begin("drawn on after the host's teardown")
    im.Text("before")
    if frames == 3 then  -- the window is shown by now
      Z.setGUIRenderFn(function() end)
      Z.LuaStates.runString(%q, "host.destroy_renderer()")
      im.Text("after")
      im.Button("a button")
      print("the frame drew on to its end")
    end
    im.End()
  end)]], assert(HOST, "the scenario's state is listed")))
local seen = #host.output()
host.frame(3)
assert_eq(host.counters().destroyed_vulkan, 1, "the host's render context went")
assert_eq(overlay.hooks.state().stage, 2, "torn down")
assert_contains(host.output():sub(seen + 1), "the frame drew on to its end\n", "the render function ran on")
assert_eq(#host.dialogs(), 0, "no dialog after drawing on")
host.set_renderer("vulkan")
host.frame(3)
assert_eq(overlay.hooks.state().stage, 3, "started again")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar after drawing on")
overlay.validation_clean()
