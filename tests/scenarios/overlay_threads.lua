-- display: xvfb
-- labels: threads
-- A script thread tears the overlay down (check()), releases the mouse and
-- sets and reads the UI scale over and over, while the host's thread runs
-- frames whose input goes through the event filter: the overlay's state is
-- read and written only by the thread that has the overlay, or atomically
-- (ThreadSanitizer watches the run). Afterwards the overlay runs as before.
local overlay = require "overlay"
local hooks = overlay.hooks
local SDL = overlay.SDL

local z = overlay.start({verbosity = 10})
host.frame(2)
host.grab_mouse()

-- The script thread goes on until the frames are through (and for a few
-- rounds at least).
local t = host.spawn_thread([[
  local z = require "Zelvix2Native"
  host.signal("script running")
  local odd, i = {}, 0
  repeat
    i = i + 1
    z.setUIScale(1 + (i % 4) / 4)
    local scale = z.getUIScale()
    if not (scale >= 1 and scale <= 2) then odd[#odd + 1] = tostring(scale) end
    z.unlockMouse()
    if i % 4 == 0 then z.check() end
    host.sleep(0.001)
  until i >= 8 and host.wait("frames done", 0)
  return table.concat(odd, " ")
]])
assert(host.wait("script running"), "the script thread started")

-- Frames with typing, clicks, wheel turns and mouse moves.
for round = 1, 2 do
  host.mouse_move(100 + round, 60)
  host.key(SDL.SCANCODE_TAB)
  host.text("x")
  host.click(106, 3)
  host.wheel(300, 200, 1)
  host.grab_mouse()
  host.frame()
end
host.signal("frames done")
local ok, odd = t:join()
assert_eq(ok, true, "the script thread ended")
assert_eq(odd, "", "every UI scale read was one that was set")

-- the overlay runs as before: one more teardown, then a start and frames.
-- Whether the rounds left the menu open depends on which of their clicks
-- came between two teardowns: a click beside the menu bar closes it, and
-- the mouse stays there, off the bar.
z.check()
z.setUIScale(1)
host.click(600, 400)
host.frame(4)
local s = hooks.state()
assert_eq(s.stage, 3, "running again")
assert_eq(s.scale, 1, "the last scale set")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
z.unlockMouse()
assert_eq(host.mouse_grabbed(), false, "the mouse is released")
assert_eq(#host.dialogs(), 0, "no assertion or error dialog")
