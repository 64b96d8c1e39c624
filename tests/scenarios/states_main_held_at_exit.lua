-- labels: threads
-- also on: gcstress
-- The host exits while script threads run lines in the main state: one
-- thread's line is running (allocating all the while), another waits for the
-- state. The state is not closed under the running line: it is left to the
-- process's end, and the stand-in ends as usual.

-- Registered before the module loads: runs after the module's own exit-time
-- steps, and allocates for a while, so that a line running in a state closed
-- under it meets its memory in other hands.
host.at_process_exit([[
  local t, c = {}, os.clock()
  while os.clock() - c < 0.2 do t[#t % 4096 + 1] = {string.rep("x", #t % 200)} end
]])
local game = require "game"
local MAIN = "Zelvix Main LUA"

local z = game.start()
game.in_main(z, "")
assert_eq(game.listed(z, MAIN), 1, "the main state")

-- Z is the main state's module table; the line tells the thread's own state
-- that it runs, then allocates until the process ends.
local line = [[
  local me = ...
  Z.LuaStates.runString(me, "host.signal('line running')")
  local t = {}
  while true do t[#t % 64 + 1] = {tostring(#t)} end
]]
-- The threads' handles stay referenced: a collected handle joins its
-- thread, and these never end.
local threads = {}
for i = 1, 2 do
  threads[i] = host.spawn_thread([[
    local i, MAIN, line = ...
    local z = require "Zelvix2Native"
    local me = "runner " .. i
    z.renameLuaState(me)
    host.signal(me)
    z.LuaStates.runString(MAIN, string.format("return (function(...) %s end)(%q)", line, me))
    -- a thread that found the state gone at the exit stays until the end
    while true do host.sleep(1) end
  ]], i, MAIN, line)
  assert(host.wait("runner " .. i), "runner " .. i .. " started")
end
assert(host.wait("line running"), "a line runs in the main state")
os.exit(0)
