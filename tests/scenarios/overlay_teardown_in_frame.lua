-- display: xvfb
-- also on: gcstress
-- check() called by script code inside a frame of the OpenGL overlay: the
-- teardown takes effect once the frame has ended (see lib/in_frame.lua).
local overlay = require "overlay"

local z = overlay.start()
require("in_frame").run(z, function(what)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
end)
