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

-- the same, with the render function drawing on in a window after the host's
-- teardown: the rest of that frame draws nothing and nothing is shown to the
-- player (no assertion of Dear ImGui's about the font texture the window
-- began with)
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
  end)]], HOST))
local seen = #host.output()
host.frame(3)
assert_eq(host.counters().destroyed_opengl, 2, "the host's render context went again")
assert_eq(overlay.hooks.state().stage, 2, "torn down again")
assert_contains(host.output():sub(seen + 1), "the frame drew on to its end\n", "the render function ran on")
assert_eq(#host.dialogs(), 0, "no dialog after drawing on")
host.set_renderer("opengl")
host.frame(3)
assert_eq(overlay.hooks.state().stage, 3, "started again after drawing on")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar after drawing on")
