-- display: xvfb
-- labels: threads
-- Input the host polls on another thread while its frame has the overlay
-- (a game whose event thread is not the one it draws on) is handed over by
-- that frame before it ends: every event reaches Dear ImGui or the host, in
-- the order polled, however many come; a key's release goes to whoever got
-- its press; and what a teardown leaves unhandled goes to the host.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL
local SCANCODE_A, SCANCODE_B = 4, 5

local z = overlay.start({verbosity = 10})
require("in_frame").focus_console()
local HOST = overlay.host_state_name(z)

-- The next frame runs code in this state from inside itself, where the
-- frame has the overlay; the host's event thread polls there.
local function in_frame(code)
  overlay.in_main(z, string.format([[
    Z.setGUIRenderFn(function(pass)
      if pass ~= 1 then return end
      Z.setGUIRenderFn(function() end)
      Z.LuaStates.runString(%q, %q)
    end)]], HOST, code))
  host.frame(1)
end

local function input_line()
  local _, _, _, line = hooks.console()
  return line
end

local function host_text()
  local got = {}
  for _, e in ipairs(host.events()) do
    if e.type == SDL.TEXTINPUT then got[#got + 1] = e.text end
  end
  return table.concat(got)
end

local function letters(n, from)
  local t = {}
  for i = 1, n do t[i] = string.char(97 + (from + i) % 26) end
  return table.concat(t)
end

local function clear_input()
  host.key(SDL.SCANCODE_RETURN)
  host.frame(3)
  assert_eq(input_line(), "", "input line emptied")
  host.events()
end
host.events()

-- more events than ever before, all while the frame has the overlay
local typed = letters(300, 0)
in_frame(string.format("host.push_text(%q); POLLED = host.poll_elsewhere()", typed))
host.frame(2)
assert_eq(POLLED, 0, "held while the frame had the overlay")
assert_eq(input_line(), typed, "every character in the console, in order")
assert_eq(host_text(), "", "the console kept them from the game")
clear_input()

-- a key's release behind 255 other events
in_frame(string.format("host.push_key(%d, 'down'); host.push_text(%q); host.push_key(%d, 'up'); host.poll_elsewhere()",
  SCANCODE_A, letters(255, 3), SCANCODE_A))
host.frame(2)
assert_eq(hooks.imgui_key_down(SCANCODE_A), false, "Dear ImGui got the release")
assert_eq(#input_line(), 255, "and every character")
clear_input()

-- the host got the press: the release is the host's too, though the
-- overlay wants the keyboard by then
hooks.console_open(false)
host.mouse_move(900, 200)
host.frame(3)
host.push_key(SCANCODE_A, "down")
host.frame(1)
assert_eq(overlay.count(host.events(), SDL.KEYDOWN, "key", SCANCODE_A), 1, "the press reached the game")
require("in_frame").focus_console()
host.events()
host.push_key(SCANCODE_A, "up")
host.frame(1)
host.push_text("q")
host.frame(2)
local ev = host.events()
assert_eq(overlay.count(ev, SDL.KEYUP, "key", SCANCODE_A), 1, "the release reached the game")
assert_eq(overlay.count(ev, SDL.TEXTINPUT), 0, "while the console has the keyboard")
assert_eq(input_line(), "q", "the console has the keyboard")
clear_input()

-- a teardown asked for in the frame: what was polled meanwhile reaches
-- the game, in order; Dear ImGui lets go of the key it holds, whose release
-- then goes to the game alone
host.push_key(SCANCODE_B, "down")
host.frame(2)
assert_eq(hooks.imgui_key_down(SCANCODE_B), true, "Dear ImGui holds the key")
assert_eq(overlay.count(host.events(), SDL.KEYDOWN, "key", SCANCODE_B), 0, "the console kept the press")
local during = letters(300, 7)
in_frame(string.format("host.push_text(%q); host.poll_elsewhere(); require('Zelvix2Native').check()", during))
assert_eq(hooks.state().stage, 2, "torn down at the frame's end")
host.push_key(SCANCODE_B, "up")
host.frame(1)
ev = host.events()
local got = {}
for _, e in ipairs(ev) do
  if e.type == SDL.TEXTINPUT then got[#got + 1] = e.text end
end
assert_eq(table.concat(got), during, "the game got what the overlay could no longer take, in order")
assert_eq(overlay.count(ev, SDL.KEYUP, "key", SCANCODE_B), 1, "and the release")
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again")
assert_eq(hooks.imgui_key_down(SCANCODE_B), false, "Dear ImGui holds no key it missed the release of")
assert_eq(#host.dialogs(), 0, "no assertion or error dialog")
