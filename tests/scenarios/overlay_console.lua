-- display: xvfb
-- also on: gcstress
-- The console, typed into the way a player types: lines run in the chosen
-- state and what they print shows in the log view; load errors without,
-- run errors with the "Console::Execute: " prefix; the history with Up and
-- Down; Tab completion; a chosen state that closed is never used again.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local z = overlay.start()
hooks.console_open(true)
host.frame(3)
local INPUT = {390, 637}  -- the input line of the console at its first place and size
host.mouse_move(INPUT[1], INPUT[2])
host.frame(2)
host.click(INPUT[1], INPUT[2])
host.frame(3)

local function enter(line)
  host.text(line)
  host.key(SDL.SCANCODE_RETURN)
  host.frame(4)
end

local function shown(needle)
  local lines = hooks.console_lines()
  for _, l in ipairs(lines) do
    if l:find(needle, 1, true) then return l end
  end
  return nil
end

local function input_line()
  local _, _, _, line = hooks.console()
  return line
end

-- nothing chosen yet
enter("x = 1")
assert(shown("Console::Execute, no lua state found"), "no state chosen")

-- the main module-owned state: its print reaches the log view
local main = hooks.main_state()
hooks.console_choose(main)
enter('print("answer " .. 6 * 7)')
assert(shown("answer 42"), "printed line shown")
assert_eq(input_line(), "", "input emptied after Enter")

-- errors
enter("x = = 1")
local syntax = assert(shown('[string "x = = 1"]:1:'), "syntax error shown")
assert_eq(syntax:find("Console::Execute", 1, true), nil, "load error without prefix")
enter('error("boom")')
assert(shown('Console::Execute: [string "error("boom")"]:1: boom'), "runtime error with prefix")
enter("error({})")
assert(shown("Console::Execute: (error object is a table value)"), "error value without text")
enter('print("still " .. "here")')
assert(shown("still here"), "output goes on after an error value without text")

-- the history keeps each text once, newest last; Up and Down browse it
enter("a = 1")
enter("b = 2")
enter("a = 1")
local _, _, _, _, history = hooks.console()
assert_eq(history[#history - 1], "b = 2", "history before last")
assert_eq(history[#history], "a = 1", "history last (moved, not repeated)")
local n = #history
host.key(SDL.SCANCODE_UP)
host.frame(2)
assert_eq(input_line(), "a = 1", "Up: newest")
host.key(SDL.SCANCODE_UP)
host.frame(2)
assert_eq(input_line(), "b = 2", "Up again: the one before")
for _ = 1, n + 2 do host.key(SDL.SCANCODE_UP) end
host.frame()
assert_eq(input_line(), history[1], "Up stops at the oldest")
for _ = 1, n - 1 do host.key(SDL.SCANCODE_DOWN) end
host.frame()
assert_eq(input_line(), "a = 1", "Down to the newest")
host.key(SDL.SCANCODE_DOWN)
host.frame(2)
assert_eq(input_line(), "", "Down past the newest empties the line")

-- Tab completion in the chosen state
host.text("string.fo")
host.key(SDL.SCANCODE_TAB)
host.frame(2)
assert_eq(input_line(), "string.format", "unique prefix completed")
host.key(SDL.SCANCODE_TAB)
host.frame(2)
assert_eq(input_line(), "string.format(", "exact name gets its suffix")
enter('"%d", 7)')  -- completes the line typed so far: string.format("%d", 7)
host.text("string.")
host.key(SDL.SCANCODE_TAB)
host.frame(2)
assert(shown("Possible matches for string."), "keys of a table listed")
assert(shown("- format"), "a key listed")
assert_eq(input_line(), "string.", "listing leaves the line")
host.key(SDL.SCANCODE_RETURN)
host.frame(3)

-- a chosen state that closes is forgotten; its name stays in the list
local st = host.newstate()
st:run('require "Zelvix2Native"')
hooks.console_choose(st:address())
host.frame(2)
local _, chosen, name = hooks.console()
assert_eq(chosen, st:address(), "the new state chosen")
st:close()
collectgarbage()
host.frame(2)
local _, after, name_after = hooks.console()
assert_eq(after, nil, "closed state forgotten")
assert_eq(name_after, name, "its name still shown")
enter("y = 2")
local lines = hooks.console_lines()
assert_eq(lines[#lines], "Console::Execute, no lua state found", "nothing runs in a closed state")

-- two states of one name are two entries of the list, each choosable
local a, b = host.newstate(), host.newstate()
a:run('require("Zelvix2Native").renameLuaState("twin")')
b:run('require("Zelvix2Native").renameLuaState("twin")')
local order = {host.state_address(), a:address(), b:address(), hooks.main_state()}
table.sort(order)
local later = math.max(a:address(), b:address())
local index
for i, addr in ipairs(order) do if addr == later then index = i end end
host.frame(2)
host.click(130, 637)  -- opens the list above the input line
host.frame(4)
local ENTRY_TOP, ENTRY_STEP = 558, 18  -- the first entry's middle, the distance between entries
host.click(100, ENTRY_TOP + ENTRY_STEP * (index - 1))
host.frame(4)
local _, picked, picked_name = hooks.console()
assert_eq(picked, later, "the second of two same-named states chosen")
assert_eq(picked_name, "twin", "its name shown")
assert_eq(#host.dialogs(), 0, "no dialog")
