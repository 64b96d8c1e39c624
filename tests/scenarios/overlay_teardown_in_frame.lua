-- display: xvfb
-- also on: gcstress
-- check() called by script code inside a frame of the OpenGL overlay: the
-- teardown takes effect once the frame has ended (see lib/in_frame.lua).
local overlay = require "overlay"

local z = overlay.start()
require("in_frame").run(z, function(what)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
end)

-- the host destroying its render context from inside a frame (script code
-- that drives the host): the host's teardown is done at once, and the rest
-- of the frame draws with nothing
local HOST = overlay.host_state_name(z)
overlay.in_main(z, string.format([[
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    Z.setGUIRenderFn(function() end)
    Z.LuaStates.runString(%q, "host.destroy_renderer()")
  end)]], HOST))
host.frame(1)
assert_eq(host.counters().destroyed_opengl, 1, "the host's render context went")
assert_eq(overlay.hooks.state().stage, 2, "torn down")
host.set_renderer("opengl")
host.frame(3)
assert_eq(overlay.hooks.state().stage, 3, "started again")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar after the host's teardown")
assert_eq(#host.dialogs(), 0, "no dialog")

-- the same, with a window that the render function draws on in after the
-- host's teardown (see lib/in_frame.lua)
require("in_frame").draw_on_after_teardown(z, HOST, "opengl", function()
  assert_eq(host.counters().destroyed_opengl, 2, "the host's render context went again")
end)
