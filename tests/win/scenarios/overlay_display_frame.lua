-- display: xvfb
-- The overlay in the Windows stand-in's OpenGL window (real SDL2 and
-- OpenGL through wine), checked on the window's pixels: the menu bar drawn
-- from the first frames; right Alt + C hiding and showing it with the
-- release never reaching the host's event loop, left Alt + C reaching it;
-- teardown through the render context's slot 0 and through the quit path,
-- each handing on to the host, and the overlay starting again afterwards.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"
local SDL = overlay.SDL

host.open_window()
local z = require "Zelvix2Native"
z.setSettings({verbosity = 99})
z.doPatches()
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
assert_eq(overlay.pixel(600, 300), overlay.CLEAR, "the rest is the host's")
assert_eq(host.counters().tooltip_renders, 2, "the host's tool-tip render still runs")
host.events()

-- right Alt + C: the press reaches the host, the release toggles the menu
local function count(events, type)
  local n = 0
  for _, e in ipairs(events) do
    if e.type == type and e.key == SDL.SCANCODE_C then n = n + 1 end
  end
  return n
end
host.key(SDL.SCANCODE_C, "ralt")
host.frame()
local events = host.events()
assert_eq(count(events, SDL.KEYDOWN), 1, "the press reached the host")
assert_eq(count(events, SDL.KEYUP), 0, "the release was taken")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu hidden")

host.key(SDL.SCANCODE_C, "lalt")
host.frame()
events = host.events()
assert_eq(count(events, SDL.KEYUP), 1, "left Alt + C reaches the host")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu still hidden")

host.key(SDL.SCANCODE_C, "ralt")
host.frame()
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu shown again")

-- destroying the render context: torn down first, then the host's destructor
assert_eq(host.destroy_renderer(), true, "slot 0 returned the host's result")
assert_eq(host.counters().destroyed_opengl, 1, "host destructor called once")
host.frame(1)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "no render context: nothing drawn")
host.set_renderer("opengl")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "started again")

-- quit: torn down, then the host's wrapper; the next frames start again
assert_eq(host.quit(), true, "quit path returned the application")
assert_eq(host.counters().quit_wrapper_calls, 1, "host quit wrapper called")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "started again after quit")
assert_eq(#overlay.dialogs(), 0, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
