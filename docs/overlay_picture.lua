-- Makes the README's picture of the overlay in the stand-in host: the main
-- menu open on its settings, and the console after a few lines.
--   scripts/picture.sh   (writes docs/overlay.png)
local root = assert(host.options().script:match("^(.*)/docs/[^/]*$"), "run docs/overlay_picture.lua by its path")
package.path = root .. "/tests/scenarios/lib/?.lua;" .. package.path
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local z = overlay.start({verbosity = 10})
hooks.console_open(true)
hooks.console_choose(hooks.main_state())
host.frame(3)
host.click(390, 637)
host.frame(3)
for _, line in ipairs({'print("Hello from " .. ZelvixLuaStateID)', "print(string.format('%d mods', 42))",
                       "error('something went wrong')"}) do
  host.text(line)
  host.key(SDL.SCANCODE_RETURN)
  host.frame(4)
end
host.text("string.fo")
host.key(SDL.SCANCODE_TAB)
host.frame(3)
host.click(120, 8)
host.frame(4)
host.mouse_move(130, 56)
host.frame(4)
host.screenshot(assert(os.getenv("PICTURE"), "PICTURE names the file to write"))
