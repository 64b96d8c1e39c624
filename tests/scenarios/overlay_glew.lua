-- display: xvfb
-- The GL entry points are loaded once per process: a load that fails (no
-- GL context current on the frame's thread) stops the overlay at 99 with
-- its message, a teardown brings it back to 2, and the next start fails at
-- once without trying again.
local overlay = require "overlay"
local hooks = overlay.hooks

overlay.start()
host.gl_current(false)
host.frame(1)
local s = hooks.state()
assert_eq(s.stage, 99, "start failed")
assert_eq(s.glew, 99, "load failed")
assert_eq(overlay.dialogs_with("glewInit failed"), 1, "its message")
assert_eq(s.platform_backend or s.renderer_backend, false, "no back end started")

host.quit()
assert_eq(hooks.state().stage, 2, "teardown from 99")
host.gl_current(true)
host.frame(2)
assert_eq(hooks.state().stage, 99, "the next start fails at once")
assert_eq(overlay.dialogs_with("glewInit failed"), 1, "no second load, no second message")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "nothing drawn")
assert_eq(host.counters().tooltip_renders, 3, "the host's frames run")
