-- A mod's window of more than 65,536 vertices, for the scenarios of both
-- renderers: a long wrapped text in small print, then a button of its own
-- colour whose indices come after all of the text's.
local overlay = require "overlay"

local M = {}

M.BUTTON = "220,30,30"
M.BUTTON_AT = {120, 425}

local script = [[
  local I = Z.getGUIBindings()
  local C = I.constant
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    I.SetNextWindowPos(50, 100, C.Cond.Always)
    I.SetNextWindowSize(500, 400, C.Cond.Always)
    I.Begin("many vertices", nil, C.WindowFlags.NoTitleBar + C.WindowFlags.NoResize + C.WindowFlags.NoMove)
    I.SetWindowFontScale(0.1)
    I.TextWrapped(string.rep("x ", 40000))
    I.SetWindowFontScale(1)
    I.SetCursorPos(20, 300)
    I.PushStyleColor(C.Col.Button, 0xFF1E1EDC)
    I.Button("after the text", 100, 50)
    I.PopStyleColor()
    I.End()
  end)
]]

-- Draws the window a few frames in the overlay of a started module.
function M.draw(z)
  host.mouse_move(700, 650)
  host.frame(3)
  overlay.in_main(z, script)
  host.frame(4)
end

return M
