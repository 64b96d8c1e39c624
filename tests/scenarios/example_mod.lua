-- testhost: --mod ../example-mod --set userdata=example-user
-- display: xvfb
-- The example mod (examples/mod) in the stand-in, loaded as the game loads
-- a mod: its window is drawn through the bindings (checked on pixels), the
-- mod list reaches its callback in the module's main state, which shares the
-- active mods back with the game's state and saves the list with the
-- greeting that the game's state shared through a file written through fs.
local overlay = require "overlay"
local CLEAR = overlay.CLEAR
local saved = "example-user/examplemod/modlist.txt"
os.remove(saved)
os.remove("example-user/examplemod")

package.path = host.options().mod .. "/res/scripts/?.lua;" .. package.path
host.open_window()
host.frame(2)
-- where the window will be, and a place it never covers
local inside, outside = {250, 250}, {900, 500}
assert_eq(overlay.pixel(inside[1], inside[2]), CLEAR, "before the mod")

local game = require "examplemod.game"
local z = assert(game.start(), "the module did not start")
z.fs.mkdir("example-user")  -- the user's data folder, which the game has
z.setDebugVerbosity(99)
host.frame(3)

local drawsWindows = next(z.getGUIBindings()) ~= nil
if drawsWindows then
  local r, g, b = host.pixel(inside[1], inside[2])
  assert(r < 60 and g < 60 and b < 60, string.format("the window's dark background, got %d,%d,%d", r, g, b))
else
  print("example_mod: getGUIBindings() is empty, the mod draws no window")
  assert_eq(overlay.pixel(inside[1], inside[2]), CLEAR, "nothing drawn without bindings")
end
assert_eq(overlay.pixel(outside[1], outside[2]), CLEAR, "outside the window")
assert_not_contains(host.output(), "GUIBridge_Render error", "the render function ran without errors")
assert_eq(game.activeMods(), nil, "no list before a mod screen")

-- The player's mod screen: two of four mods active, the last one missing.
local screen = host.open_mod_screen{mods = {{"examplemod", 1}, {"better_trains", 3}, {"night_lights", 2}, {"old_tracks", 1}},
                                    active = {0, 1, -1, -1}, lastgood = 3}
host.frame(2)
assert_not_contains(host.output(), "GUIBridge_NotifyModList error", "the mod-list callback ran without errors")

-- The main state's value, read back in the game's state.
local active = assert(game.activeMods(), "the active mods shared by the main state")
assert_eq(table.concat(active, ","), "examplemod,better_trains", "active mods")

-- The game's greeting, read in the main state, and the list, in the file.
local f = assert(io.open(saved, "r"), "the saved list")
local text = f:read("*a")
f:close()
assert_eq(text, "Hello from the game's state " .. z.getLuaStatePtr() .. "\n" ..
                "+ examplemod (version 1)\n+ better_trains (version 3)\n" ..
                "- night_lights (version 2)\n- old_tracks (version 1) - missing\n", "saved list")
assert_eq(io.open(saved .. ".new", "r"), nil, "no temporary file left")

-- A change of the player's selection is saved again and shared again.
host.mod_click(screen, 3)
host.frame(2)
assert_eq(table.concat(game.activeMods(), ","), "examplemod,better_trains,night_lights", "after the click")
if drawsWindows then
  local r, g, b = host.pixel(inside[1], inside[2])
  assert(r < 60 and g < 60 and b < 60, string.format("still drawn, got %d,%d,%d", r, g, b))
end

-- The window's Close button hides it; the mod's entry in the overlay's menu
-- bar shows it again.
if drawsWindows then
  host.click(66, 231)  -- Close
  host.frame()
  assert_eq(overlay.pixel(inside[1], inside[2]), CLEAR, "closed")
  host.click(195, 9)   -- the menu bar's "Example mod"
  host.frame()
  host.click(210, 31)  -- its "Show window"
  host.frame()
  local r, g, b = host.pixel(inside[1], inside[2])
  assert(r < 60 and g < 60 and b < 60, string.format("shown again, got %d,%d,%d", r, g, b))
end
