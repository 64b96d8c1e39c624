-- display: xvfb
-- Windows of the overlay in the Windows stand-in's OpenGL window, clicked
-- and typed into the way a player does, checked on the pixels: a mod's
-- window drawn by the main state's render callback; the console opened
-- from the menu, a state chosen and a line typed into it that recolours
-- the mod's window, with none of the typing reaching the host; right Alt +
-- C while typing does not toggle; hidden, the menu takes the bar away but
-- leaves the windows; the console's close button closes it.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"
local SDL = overlay.SDL

host.open_window()
local z = require "Zelvix2Native"
z.doPatches()
host.mouse_move(600, 350)
host.frame(3)

-- a mod's window, coloured from the shared data
local dll = package.cpath:gsub("%?", "Zelvix2Native")
z.LuaStates.runString("Zelvix Main LUA", string.format([[
  Z = package.loadlib(%q, "luaopen_Zelvix2Native")()
  Z.shareddata.set("colour", "200,40,40")
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    local G = Z.getGUIBindings()
    local C = G.constant
    local r, g, b = Z.shareddata.get("colour"):match("(%%d+),(%%d+),(%%d+)")
    G.SetNextWindowPos(700, 400)
    G.SetNextWindowSize(200, 120)
    G.PushStyleColor_2(C.Col.WindowBg, r / 255, g / 255, b / 255, 1)
    G.Begin("mod window", nil, C.WindowFlags.NoDecoration)
    G.End()
    G.PopStyleColor()
  end)
]], dll))
host.frame(2)
local MOD = {800, 460}
assert_eq(overlay.pixel(MOD[1], MOD[2]), "200,40,40", "the mod's window")

local function click(x, y)
  host.mouse_move(x, y)
  host.frame(2)
  host.click(x, y)
  host.frame(4)
end

-- the console from the menu
local CONSOLE = {300, 560}  -- inside the console's log, below its lines
assert_eq(overlay.pixel(CONSOLE[1], CONSOLE[2]), overlay.CLEAR, "no console yet")
click(120, 8)     -- "Zelvix"
click(130, 38)    -- "Console"
local console = overlay.pixel(CONSOLE[1], CONSOLE[2])
assert(console ~= overlay.CLEAR, "the console opened")

-- a state chosen (the first in the list: the code works in either) and a
-- line typed and run
click(137, 637)   -- the list of states
click(130, 662)   -- its first entry
click(400, 637)   -- the input line
host.events()
host.text('(package.loaded.Zelvix2Native or Z).shareddata.set("colour", "40,200,40")')
host.frame()
host.key(SDL.SCANCODE_C, "ralt")  -- while typing: no toggle
host.frame()
host.key(SDL.SCANCODE_RETURN)
host.frame(3)
assert_eq(overlay.pixel(MOD[1], MOD[2]), "40,200,40", "the typed line ran")
assert_eq(#host.events(), 0, "typing reached the host")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "Alt + C while typing kept the menu")

-- away from the console, right Alt + C hides the menu bar only
click(600, 300)
host.key(SDL.SCANCODE_C, "ralt")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu hidden")
assert_eq(overlay.pixel(CONSOLE[1], CONSOLE[2]), console, "the console stays")
assert_eq(overlay.pixel(MOD[1], MOD[2]), "40,200,40", "the mod's window stays")

-- the console's close button
click(568, 69)
assert_eq(overlay.pixel(CONSOLE[1], CONSOLE[2]), overlay.CLEAR, "console closed")
assert_eq(#overlay.dialogs(), 0, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
