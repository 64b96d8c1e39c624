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

-- the host destroying its render context from inside a frame while a
-- render function has a window open, which then draws on (see
-- lib/in_frame.lua)
require("in_frame").draw_on_after_teardown(z, overlay.host_state_name(z), "vulkan", function()
  assert_eq(host.counters().destroyed_vulkan, 1, "the host's render context went")
end)
overlay.validation_clean()
