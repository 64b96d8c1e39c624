-- Shared steps of the scenarios in which two holders each want what the
-- other holds: code in the module's states that meets other threads, the
-- threads that hold a state, and the two sides of a line run in the state
-- named "GUI Thread" that asks for the main state while the main state's
-- code asks for "GUI Thread".
local M = {}

local MODPATH = host.options().mod .. "/bin/Zelvix2Native.so"
-- For code in a module state: its module table, and a meeting point with
-- another thread through a host state's host table (module states have
-- none): sync(through, mine, theirs) announces mine and waits for theirs.
M.PRELUDE = string.format([[
  Z = Z or package.loadlib(%q, "luaopen_Zelvix2Native")()
  function sync(through, mine, theirs)
    Z.LuaStates.runString(through, string.format("assert(host.wait(%%q, 10, %%q), 'no %%s')", theirs, mine, theirs))
  end
]], MODPATH)
function M.in_state(z, name, code) z.LuaStates.runString(name, M.PRELUDE .. code) end
M.BUSY = 'state "%s" is busy on another thread'

-- A thread of its own whose host state is named name and that runs code
-- in state target, and waits for "done" meanwhile so that others may run
-- code in its state. The state is closed when the thread ends, and until
-- "done" another thread may be running code in it: the thread outwaits any
-- run of the scenario (the collector-stress run's too) rather than ending
-- on a short limit of its own under that code.
M.PARKED_SECONDS = 3600
function M.thread_in(name, target, code)
  return host.spawn_thread([[
    local name, target, code, parked = ...
    z = require "Zelvix2Native"
    z.renameLuaState(name)
    if target then z.LuaStates.runString(target, code) end
    assert(host.wait("done", parked, name .. " parked"), "never done")
  ]], name, target, code and (M.PRELUDE .. code), M.PARKED_SECONDS)
end

function M.finish(threads)
  host.signal("done")
  for _, t in ipairs(threads) do
    local ok, err = t:join()
    assert(ok, tostring(err))
  end
end

-- The line that a thread runs in "GUI Thread": it asks for the main state
-- once the main state's holder has announced itself; that holder asks for
-- "GUI Thread" once the line has announced itself. Each side holds its
-- first state when it asks.
M.GUI_LINE = [[
  sync("gui runner", "gui holds", "main holds")
  local ok, err = pcall(Z.LuaStates.runString, "Zelvix Main LUA", "print('gui line ran in main')")
  print("gui asked main: " .. tostring(ok) .. " " .. tostring(err))
]]
-- The main state's side, on the thread through whose host state it meets.
function M.main_side(through)
  return string.format([[
    sync(%q, "main holds", "gui holds")
    local ok, err = pcall(runInGUIThread, "return 'ran in gui'")
    print("main asked gui: " .. tostring(ok) .. " " .. tostring(err))
  ]], through)
end

-- Of the two asks, the one that would close the circle fails at once with
-- the error that names the busy state; the other waits until that side has
-- let its state go, and goes through.
function M.gui_cases(start_main_side)
  local gui = M.thread_in("GUI Thread")
  assert(host.wait("GUI Thread parked"), "no GUI Thread")
  local runner = M.thread_in("gui runner", "GUI Thread", M.GUI_LINE)
  assert(host.wait("gui holds"), "the line in GUI Thread did not start")
  -- the main state's side: the threads it started, and the name of the one
  -- whose line is to end first
  local others, main_runner = start_main_side()
  assert(host.wait("gui runner parked"), "the line in GUI Thread did not end")
  if main_runner then assert(host.wait(main_runner .. " parked"), "the main state's line did not end") end
  local out = host.output()
  local main_failed = out:find("main asked gui: false " .. M.BUSY:format("GUI Thread"), 1, true)
  local gui_failed = out:find("gui asked main: false " .. M.BUSY:format("Zelvix Main LUA"), 1, true)
  assert(main_failed or gui_failed, "neither ask failed:\n" .. out)
  if main_failed then
    assert_contains(out, "gui line ran in main\n", "the line's code, in the main state")
    assert_contains(out, "gui asked main: true nil\n", "the line's ask, after it")
  else
    assert_contains(out, "main asked gui: true ran in gui\n", "the main state's ask, after it")
  end
  M.finish({gui, runner, table.unpack(others or {})})
end

return M
