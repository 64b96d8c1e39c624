-- display: xvfb
-- A key with modifiers, as a keyboard sends it: each modifier is a key of
-- its own, pressed before the key and released after it. A mod's render
-- function sees Ctrl + S through the bindings (the keys by their SDL scan
-- codes), and text typed after it reaches the focused field.
local overlay = require "overlay"
local SDL = overlay.SDL
local count = overlay.count

local SCANCODE_S, LCTRL, LSHIFT, LALT, RALT = 22, 224, 225, 226, 230

local z = overlay.start()
overlay.in_main(z, [[
  local I = Z.getGUIBindings()
  local text, saves = "", 0
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    I.SetNextWindowPos(500, 300, I.constant.Cond.Always)
    I.SetNextWindowSize(300, 120, I.constant.Cond.Always)
    I.Begin("notes")
    local _
    _, text = I.InputText("##notes", text, 256)
    local x, y = I.GetItemRectMin()
    local ctrl = I.IsKeyDown(224) or I.IsKeyDown(228)
    if ctrl and I.IsKeyPressed(22, false) then saves = saves + 1 end
    I.End()
    Z.shareddata.set("notes", {text = text, saves = saves, x = x, y = y,
                               key_a = I.GetKeyIndex(I.constant.Key.A)})
  end)
]])
host.mouse_move(100, 600)  -- away from every overlay window
host.frame(3)
local notes = z.shareddata.get("notes")
assert_eq(notes.key_a, 4, "Dear ImGui's named key A is SDL's scan code 4")

-- What reaches the game's event loop, in order: modifiers down, the key
-- down, the key up, modifiers up (last pressed, first released).
local function keys(events)
  local seen = {}
  for _, e in ipairs(events) do
    if e.type == SDL.KEYDOWN or e.type == SDL.KEYUP then
      seen[#seen + 1] = (e.type == SDL.KEYDOWN and "down " or "up ") .. e.key
    end
  end
  return table.concat(seen, ", ")
end
local cases = {
  {mods = nil, keys = "down 22, up 22"},
  {mods = "ctrl", keys = "down 224, down 22, up 22, up 224"},
  {mods = "shift", keys = "down 225, down 22, up 22, up 225"},
  {mods = "lalt", keys = "down 226, down 22, up 22, up 226"},
  {mods = "ctrl+shift", keys = "down 224, down 225, down 22, up 22, up 225, up 224"},
}
for _, c in ipairs(cases) do
  host.events()
  host.key(SCANCODE_S, c.mods)
  host.frame(3)
  assert_eq(keys(host.events()), c.keys, "key events with " .. tostring(c.mods))
end
assert_eq(z.shareddata.get("notes").saves, 2, "Ctrl + S seen by the render function (ctrl, ctrl+shift)")

-- Right Alt + C still toggles the menu on the release of C, while right Alt
-- is held; right Alt's own release reaches the game.
host.events()
host.key(SDL.SCANCODE_C, "ralt")
host.frame(3)
local ev = host.events()
assert_eq(overlay.hooks.state().show_menu, false, "menu hidden by right Alt + C")
assert_eq(count(ev, SDL.KEYUP, "key", SDL.SCANCODE_C), 0, "the toggle is swallowed")
assert_eq(count(ev, SDL.KEYUP, "key", RALT), 1, "right Alt released")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(3)
assert_eq(overlay.hooks.state().show_menu, true, "menu shown again")

-- Typing, saving with Ctrl + S, typing on: nothing typed is lost.
host.click(notes.x + 20, notes.y + 5)
host.frame(3)
host.text("ab")
host.frame(2)
host.key(SCANCODE_S, "ctrl")
host.frame(3)
host.text("cd")
host.frame(2)
notes = z.shareddata.get("notes")
assert_eq(notes.saves, 3, "Ctrl + S seen while the field has the keyboard")
assert_eq(notes.text, "abcd", "text typed after Ctrl + S arrives")
host.key(SCANCODE_S, "shift")
host.text("e")
host.frame(4)
assert_eq(z.shareddata.get("notes").text, "abcde", "text typed after a shifted key arrives")
assert_eq(#host.dialogs(), 0, "no dialog")
