-- display: xvfb
-- "rendermode" 2: set-up does nothing (and may run later), no frame is drawn
-- and no event is taken; with "rendermode" 1 a later doPatches sets up,
-- after which the overlay stays.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

host.open_window()
local z = assert(require "Zelvix2Native")
z.setSettings({rendermode = 2, verbosity = 99})
assert_eq(z.getRenderMode(), 2, "render mode 2")
z.doPatches()
local s = hooks.state()
assert_eq(s.setup_done, false, "set-up not done")
assert_eq(s.stage, 0, "stage 0")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(4)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "nothing drawn")
assert_eq(overlay.count(host.events(), SDL.KEYUP, "key", SDL.SCANCODE_C), 1, "the toggle reaches the host")
assert_eq(host.counters().tooltip_renders, 4, "the host's frames run as before")

z.setSettings({rendermode = 7})
assert_eq(z.getRenderMode(), 1, "any other value is 1")
z.doPatches()
assert_eq(hooks.state().stage, 2, "set up by the later doPatches")
host.frame(2)
assert_eq(hooks.state().stage, 3, "started")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
z.doPatches()  -- a second set-up returns at once

-- Once set up the overlay stays: "rendermode" 2 and another doPatches
-- change nothing, and the mode answered is the one drawn.
z.setSettings({rendermode = 2})
z.doPatches()
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "still drawn after rendermode 2")
assert_eq(z.getRenderMode(), 1, "the overlay's mode once it is set up")
assert_eq(#host.dialogs(), 0, "no dialog")
