-- testhost: --set userdata=/tmp
-- display: xvfb
-- The main menu, clicked the way a player clicks it: it opens on a click
-- (seen on the pixels), "Console" opens and closes the console, "More..."
-- runs the companion scripts' settings screen in the main state, the folder
-- entries hand their folder to the desktop opener, a value typed into
-- "UI Scale" is held to its range, and "Close menu" hides the bar.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local z = overlay.start()
host.mouse_move(600, 350)
host.frame(3)

local ZELVIX = {120, 8}
local ITEMS = {console = {130, 38}, settings = {130, 56}, directories = {130, 74}, close = {130, 92}}
local POPUP = {180, 100}  -- inside the open "Zelvix" menu, clear of its text

local function open_menu()
  host.click(ZELVIX[1], ZELVIX[2])
  host.frame(4)
end

local function click(at)
  host.mouse_move(at[1], at[2])
  host.frame(3)
  host.click(at[1], at[2])
  host.frame(4)
end

-- opens on a click
assert_eq(overlay.pixel(POPUP[1], POPUP[2]), overlay.CLEAR, "menu closed at first")
open_menu()
assert(overlay.pixel(POPUP[1], POPUP[2]) ~= overlay.CLEAR, "the open menu covers the host there")

-- "Console" toggles the console window
click(ITEMS.console)
assert_eq(hooks.state().console, true, "console opened")
assert_eq(overlay.pixel(POPUP[1], POPUP[2]) ~= overlay.MENUBAR, true, "menu closed after choosing")
open_menu()
click(ITEMS.console)
assert_eq(hooks.state().console, false, "console closed again")

-- Settings > More... runs the settings screen
open_menu()
host.mouse_move(ITEMS.settings[1], ITEMS.settings[2])
host.frame(3)
click({227, 80})
assert_contains(host.output(), "modsettings: _showZelvixSettings called", "settings screen")

-- Directories > Game folder and Userdata folder
local spawned = #host.spawns()
open_menu()
host.mouse_move(ITEMS.directories[1], ITEMS.directories[2])
host.frame(3)
click({240, 74})
local spawns = host.spawns()
assert_eq(#spawns, spawned + 1, "game folder opened")
local game = host.options().mod:match("^(.*)/mod/?$") .. "/testhost"
assert_eq(spawns[#spawns][2], "file://" .. game, "game folder's address")
open_menu()
host.mouse_move(ITEMS.directories[1], ITEMS.directories[2])
host.frame(3)
click({245, 92})
spawns = host.spawns()
assert_eq(#spawns, spawned + 2, "user data folder opened")
assert_eq(spawns[#spawns][2], "file:///tmp", "user data folder's address")

-- UI Scale: a value typed into the drag (double click, text, Enter) is
-- held to 1.0 to 2.0 and applied
open_menu()
host.mouse_move(ITEMS.settings[1], ITEMS.settings[2])
host.frame(3)
host.mouse_move(320, 59)
host.frame(3)
host.click(320, 59)
host.click(320, 59)
host.frame(6)
host.text("1e30")
host.key(SDL.SCANCODE_RETURN)
host.frame(4)
local s = hooks.state()
assert_eq(s.scale, 2, "typed scale held to the drag's range")
assert_eq(s.font_scale, 2, "font scaled")

-- Close menu (at scale 1 again, where the entries are where this file says)
z.setUIScale(1)
host.click(600, 350)  -- a click elsewhere closes the open menus
host.frame(3)
open_menu()
click(ITEMS.close)
host.frame(2)
assert_eq(hooks.state().show_menu, false, "menu hidden")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu bar gone")
assert_eq(#host.dialogs(), 0, "no dialog")
