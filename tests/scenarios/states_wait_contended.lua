-- testhost: --set case=@
-- each: gui_line_to_main game_lines_to_main main_to_gui
-- labels: threads
-- timeout: 30
-- A thread that runs code in one state and asks for another state, which a
-- second thread keeps taking and letting go (as frames or short lines do),
-- waits for it: no ask fails where no circle of waits can form. Each case
-- makes a fixed number of asks while the other thread takes the asked-for
-- state back to back, and counts the asks that failed:
--   gui_line_to_main    one line in "GUI Thread" asks for the main state
--                       again and again;
--   game_lines_to_main  separate lines in the game state each ask for the
--                       main state;
--   main_to_gui         code in the main state calls runInGUIThread again
--                       and again while another thread runs short lines in
--                       "GUI Thread".
local game = require "game"
local circles = require "circles"
local case = host.options().set.case

local z = game.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
testhooks.main_state()

local ASKS = 200
-- Counts the asks that failed in the asking state; prints the first error.
-- Some work comes first, while the other thread may take the state.
local ASK = [[
  local x = 0 for j = 1, 20000 do x = x + j end
  local ok, err = pcall(function() %s end)
  if not ok then
    failed = (failed or 0) + 1
    if failed == 1 then print("first failed ask: " .. tostring(err)) end
  end
]]

-- A thread that takes target and lets it go, holding it a millisecond each
-- time (it sleeps in its own state meanwhile), until the asks are done.
local function keep_taking(target)
  local t = host.spawn_thread([[
    local target, hold = ...
    require("Zelvix2Native").renameLuaState("taker")
    local run_in = require("zelvix_testhooks").run_in
    local taken = 0
    repeat
      run_in(target, hold)
      taken = taken + 1
      if taken == 1 then host.signal("taking") end
    until host.wait("asks done", 0)
    return taken
  ]], target, circles.PRELUDE .. "Z.LuaStates.runString('taker', 'host.sleep(0.001)')")
  assert(host.wait("taking"), "the other thread did not start")
  return t
end

-- Ends the taking once the asks are done: before any state it takes goes.
local function stop(taker)
  host.signal("asks done")
  local ok, err = taker:join()
  assert(ok, tostring(err))
end

local function failed_in(state)
  return testhooks.run_in(state, "return failed or 0")
end

if case == "gui_line_to_main" then
  local gui = circles.thread_in("GUI Thread")
  assert(host.wait("GUI Thread parked"), "no GUI Thread")
  local taker = keep_taking("Zelvix Main LUA")
  local asker = circles.thread_in("asker", "GUI Thread", string.format([[
    for i = 1, %d do ]] .. ASK:format("Z.LuaStates.runString('Zelvix Main LUA', 'asked = (asked or 0) + 1')") .. [[ end
  ]], ASKS))
  assert(host.wait("asker parked"), "the line did not end")
  stop(taker)
  assert_eq(failed_in("GUI Thread"), 0, "asks of the main state that failed")
  assert_eq(testhooks.run_in("Zelvix Main LUA", "return asked"), ASKS, "asks that ran")
  circles.finish({gui, asker})
elseif case == "game_lines_to_main" then
  testhooks.game_create()
  local taker = keep_taking("Zelvix Main LUA")
  local line = circles.PRELUDE .. ASK:format("Z.LuaStates.runString('Zelvix Main LUA', 'asked = (asked or 0) + 1')")
  local asker = host.spawn_thread([[
    local line, asks = ...
    local run_in = require("zelvix_testhooks").run_in
    for i = 1, asks do run_in("Zelvix Game Env", line) end
  ]], line, ASKS)
  local ok, err = asker:join()
  assert(ok, tostring(err))
  stop(taker)
  assert_eq(failed_in("Zelvix Game Env"), 0, "asks of the main state that failed")
  assert_eq(testhooks.run_in("Zelvix Main LUA", "return asked"), ASKS, "asks that ran")
    testhooks.game_destroy()
elseif case == "main_to_gui" then
  local gui = circles.thread_in("GUI Thread")
  assert(host.wait("GUI Thread parked"), "no GUI Thread")
  local taker = keep_taking("GUI Thread")
  local asker = circles.thread_in("asker", "Zelvix Main LUA", string.format([[
    for i = 1, %d do ]] .. ASK:format("runInGUIThread('asked = (asked or 0) + 1')") .. [[ end
  ]], ASKS))
  assert(host.wait("asker parked"), "the line did not end")
  stop(taker)
  assert_eq(failed_in("Zelvix Main LUA"), 0, "asks of \"GUI Thread\" that failed")
  assert_eq(testhooks.run_in("GUI Thread", "return asked"), ASKS, "asks that ran")
  circles.finish({gui, asker})
else
  error("unknown case " .. tostring(case))
end
assert_eq(#host.dialogs(), 0, "no dialog")
