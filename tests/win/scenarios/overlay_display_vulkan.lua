-- display: xvfb
-- The overlay on the Windows stand-in's Vulkan game (wine's Vulkan on the
-- software rasteriser), checked on the window's pixels as the screen shows
-- them: the menu bar and a mod's window drawn into the presented image;
-- right Alt + C hiding all of it (on Vulkan the hidden menu hides the whole
-- overlay) and showing it again; destroying the Vulkan render context
-- through slot 0 tears the renderer down before the host's destructor, and
-- the next render context starts it again.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"
local SDL = overlay.SDL

host.open_window("vulkan")
local z = require "Zelvix2Native"
z.doPatches()
host.frame(3)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
assert_eq(overlay.pixel(600, 300), overlay.CLEAR, "the rest is the host's")

local dll = package.cpath:gsub("%?", "Zelvix2Native")
z.LuaStates.runString("Zelvix Main LUA", string.format([[
  Z = package.loadlib(%q, "luaopen_Zelvix2Native")()
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    local G = Z.getGUIBindings()
    local C = G.constant
    G.SetNextWindowPos(700, 400)
    G.SetNextWindowSize(200, 120)
    G.PushStyleColor_2(C.Col.WindowBg, 200 / 255, 40 / 255, 40 / 255, 1)
    G.Begin("mod window", nil, C.WindowFlags.NoDecoration)
    G.End()
    G.PopStyleColor()
  end)
]], dll))
host.frame(2)
local MOD = {800, 460}
assert_eq(overlay.pixel(MOD[1], MOD[2]), "200,40,40", "the mod's window")

host.key(SDL.SCANCODE_C, "ralt")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu bar hidden")
assert_eq(overlay.pixel(MOD[1], MOD[2]), overlay.CLEAR, "the whole overlay hidden")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(2)
assert_eq(overlay.pixel(MOD[1], MOD[2]), "200,40,40", "shown again")

assert_eq(host.destroy_renderer(), true, "slot 0 returned the host's result")
assert_eq(host.counters().destroyed_vulkan, 1, "host's Vulkan destructor called")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "no render context: nothing drawn")
host.set_renderer("vulkan")
host.frame(3)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "started again")
assert_eq(#overlay.dialogs(), 0, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
