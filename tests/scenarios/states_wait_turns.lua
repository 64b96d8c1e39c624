-- labels: threads
-- timeout: 30
-- A state goes to the threads that wait for it in turn: a thread that runs
-- lines back to back in "GUI Thread" lets it go after each line, and code
-- in the main state that calls runInGUIThread now and then (as a render
-- function does every frame, with other work in between) gets it once the
-- line that runs when it asks has ended, never after the holder's next
-- line. Each line notes its number in shareddata as it starts and in the
-- state as it ends; each ask notes the line that had started, and what it
-- finds in the state tells how many lines it waited for.
local game = require "game"
local circles = require "circles"

local z = game.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
testhooks.main_state()

local ASKS = 20
local gui = circles.thread_in("GUI Thread")
assert(host.wait("GUI Thread parked"), "no GUI Thread")
-- Lines back to back, the end looked for only now and then.
local lines = host.spawn_thread([[
  local line = ...
  local z = require "Zelvix2Native"
  repeat
    for i = 1, 20 do z.LuaStates.runString("GUI Thread", line) end
  until host.wait("asks done", 0)
]], circles.PRELUDE .. [[
  local n = (ended or 0) + 1
  Z.shareddata.set("started", n)
  if n == 1 then host.signal("lines run") end
  host.sleep(0.01)
  ended = n
]])
assert(host.wait("lines run"), "no line ran")
local asker = circles.thread_in("asker", "Zelvix Main LUA", string.format([[
  waited = {}
  for i = 1, %d do
    local started = Z.shareddata.get("started")
    waited[i] = runInGUIThread("return ended") - started + 1
    -- the frame's other work, while the lines go on
    Z.LuaStates.runString("asker", "host.sleep(0.02)")
  end
  print("lines waited for: " .. table.concat(waited, " "))
]], ASKS))
assert(host.wait("asker parked"), "the asks did not end")
host.signal("asks done")
local ok, err = lines:join()
assert(ok, tostring(err))
local waited = assert(host.output():match("lines waited for: ([%d ]+)\n"), "no asks")
for n in waited:gmatch("%d+") do
  -- the line that ran as the ask looked, or the next one when the look
  -- came just as that line ended
  assert(tonumber(n) <= 2, "an ask waited for " .. n .. " lines: " .. waited)
end
circles.finish({gui, asker})
assert_eq(#host.dialogs(), 0, "no dialog")
