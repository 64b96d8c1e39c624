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
local HOST
for _, st in ipairs(z.LuaStates.getAll()) do
  if st.id == string.format("%.0f", host.state_address()) then HOST = st.name end
end
overlay.in_main(z, string.format([[
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    Z.setGUIRenderFn(function() end)
    Z.LuaStates.runString(%q, "host.destroy_renderer()")
  end)]], assert(HOST, "the scenario's state is listed")))
host.frame(1)
assert_eq(host.counters().destroyed_opengl, 1, "the host's render context went")
assert_eq(overlay.hooks.state().stage, 2, "torn down")
host.set_renderer("opengl")
host.frame(3)
assert_eq(overlay.hooks.state().stage, 3, "started again")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar after the host's teardown")
assert_eq(#host.dialogs(), 0, "no dialog")
