-- testhost: --profile
-- A script's finalizer that raises while a module function allocates (the
-- collector runs it right there) sends the game's exception through the
-- function's frames: LuaStates.getAll and dampf.getMods free their copies
-- of the state and item lists on that path too, so thousands of such errors
-- leave memory flat, and the registry is free afterwards for another thread.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
z.renameLuaState("scenario")

-- Raises only while armed; re-armed every time it runs, so that every
-- collection finds one.
local armed = false
local function arm()
  setmetatable({}, {__gc = function()
    arm()
    if armed then error("boom in finalizer") end
  end})
end
arm()

-- Workshop items whose rows the module builds one by one.
local items = {}
for i = 1, 20 do
  items[i] = {id = i, state = 5, folder = "C:\\workshop\\" .. string.rep("w", 60) .. i, size = 1, time = 1}
end
host.workshop {items = items}

-- name, function, its arguments, a set-up run unarmed before each call.
-- Functions that allocate more than once: a finalizer runs only at an
-- allocation check that follows an allocation (the check on entering the
-- function comes first). The workshop set-up empties the stand-in's record
-- of the client's calls, which would grow.
local cases = {
  {"LuaStates.getAll", z.LuaStates.getAll},
  {"dampf.getMods", z.dampf.getMods, nil, nil, function() host.workshop {items = items} end},
}

-- A cycle ends every few allocation checks (entering a function is one), at
-- a point that the allocations before each call move. The finalizer is
-- armed inside the protected call: the call of pcall itself checks too.
collectgarbage("setpause", 0)
collectgarbage("setstepmul", 1000000)
local current
local function armedCall()
  armed = true
  return current[2](current[3], current[4])
end

-- Calls a case until a finalizer has raised inside it `errors` times.
local function runCase(c, errors)
  local raised, calls = 0, 0
  current = c
  while raised < errors do
    calls = calls + 1
    if calls > 100 * errors then error(c[1] .. ": only " .. raised .. " errors in " .. calls .. " calls") end
    if c[5] then c[5]() end
    for _ = 1, calls % 13 do local shift = {} end  -- moves where the cycle ends
    local ok, err = pcall(armedCall)
    armed = false
    if not ok then
      if not tostring(err):find("boom in finalizer", 1, true) then error(c[1] .. ": " .. tostring(err)) end
      raised = raised + 1
    end
  end
end

local grew = {}
for _, c in ipairs(cases) do
  runCase(c, 1000)  -- the heaps reach their working size
  local before = host.memory()
  runCase(c, 3000)
  local grown = host.memory() - before
  if grown >= 32 * 1024 then grew[#grew + 1] = string.format("%s: +%d bytes", c[1], grown) end
end
assert_eq(table.concat(grew, "; "), "", "memory grown over 3000 errors")

-- Unarmed, each function works again and nothing is left locked: code run
-- in this state and the module's shared parts from another thread.
collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
for _, c in ipairs(cases) do assert(pcall(c[2], c[3], c[4]), c[1] .. " unarmed") end
local ok, got = host.runthread([[
  local z = require 'Zelvix2Native'
  z.LuaStates.runString('scenario', 'from_thread = #require("Zelvix2Native").LuaStates.getAll()')
  z.setTranslations({other = 'thread'})
  return z.shareddata.set('from thread', 1)
]], 20000)
assert_eq(ok, true, "code run from another thread")
assert_eq(got, "1", "the shared store from another thread")
assert(from_thread >= 1, "the thread listed the states")
