-- labels: threads
-- timeout: 30
-- A thread whose line holds a state and joins another thread, which runs a
-- line in a second state and asks for the first: the joiner waits for that
-- thread, the thread for the joiner's state, and no lock shows the join.
-- The ask waits no longer than the bound on every wait for a state: it
-- raises the busy error, a line on standard output names the state asked
-- for and the one the asker holds, and the join returns. Both cases run at
-- once, each with its own states; the joiner holds:
--   host  a host state of its own;
--   main  the main state, and a host state through which it starts the
--         thread.
local game = require "game"
local circles = require "circles"

local z = game.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
testhooks.main_state()

-- Runs in the joined thread: a line in state mine that asks for wanted.
local ASKER = [[
  local mine, wanted = ...
  local z = require "Zelvix2Native"
  z.LuaStates.runString(mine, string.format([=[
    local ok, err = pcall(z.LuaStates.runString, %q, %q)
    print(%q .. ": " .. tostring(ok) .. " " .. tostring(err))
  ]=], wanted, string.format("print(%q)", "ran in " .. wanted), mine .. " asked " .. wanted))
]]
-- Runs in a host state, inside the joiner's line.
local JOIN = [[
  local t = host.spawn_thread(%q, %q, %q)
  local ok, err = t:join()
  print(%q .. " joined: " .. tostring(ok) .. " " .. tostring(err))
]]

local cases = {
  {name = "host", asker = "asker host", wanted = "joiner host"},
  {name = "main", asker = "asker main", wanted = "Zelvix Main LUA", through = "joiner main"},
}
local threads = {}
for _, c in ipairs(cases) do
  threads[#threads + 1] = circles.thread_in(c.asker)
  assert(host.wait(c.asker .. " parked"), "no " .. c.asker)
  local join = JOIN:format(ASKER, c.asker, c.wanted, c.name)
  if c.through then
    threads[#threads + 1] = circles.thread_in(c.through)
    assert(host.wait(c.through .. " parked"), "no " .. c.through)
    join = string.format("Z.LuaStates.runString(%q, %q)", c.through, join)
  else
    threads[#threads + 1] = circles.thread_in(c.wanted)
    assert(host.wait(c.wanted .. " parked"), "no " .. c.wanted)
  end
  threads[#threads + 1] = circles.thread_in("line " .. c.name, c.wanted, join)
end
for _, c in ipairs(cases) do
  assert(host.wait("line " .. c.name .. " parked", 20), "the join in case " .. c.name .. " never returned")
end
local out = host.output()
for _, c in ipairs(cases) do
  assert_contains(out, string.format('state "%s" is busy on another thread: waited 5 s for it in state "%s"\n',
                                     c.wanted, c.asker), "the line of case " .. c.name)
  assert_contains(out, string.format("%s asked %s: false %s\n", c.asker, c.wanted, circles.BUSY:format(c.wanted)),
                  "the ask of case " .. c.name)
  assert_contains(out, c.name .. " joined: true nil\n", "the join of case " .. c.name)
  assert(not out:find("ran in " .. c.wanted, 1, true), "case " .. c.name .. ": the ask ran")
end
circles.finish(threads)
assert_eq(#host.dialogs(), 0, "no dialog")
