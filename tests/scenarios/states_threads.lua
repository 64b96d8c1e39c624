-- labels: threads
-- Host states on several threads at once: each loads the module, names
-- itself, lists the states, runs code in a shared state that its own thread
-- keeps parked, starts and closes short-lived states of its own; meanwhile
-- other threads list the states. Every run is counted once.
local startup = require "startup"
local z = startup.expect_loads()
local LS = z.LuaStates

local parked = host.spawn_thread([[
  local z = require "Zelvix2Native"
  z.renameLuaState("parked")
  count = 0
  -- from "parked ready" on other threads run code here; this one waits
  assert(host.wait("parked close", 30, "parked ready"), "never told to close")
  return count, host.state_address()
]])
assert(host.wait("parked ready"), "the parked state did not start")

-- The listers list once before any worker starts: a lister whose thread is
-- first scheduled only after the workers are done would otherwise not list
-- at all. Each sees at least the scenario's state, the parked one and its own.
local listers = {}
for i = 1, 2 do
  listers[i] = host.spawn_thread([[
    local i = ...
    local z = require "Zelvix2Native"
    local most = #z.LuaStates.getAll()
    host.signal("lister " .. i .. " listing")
    while not host.wait("workers done", 0) do
      most = math.max(most, #z.LuaStates.getAll())
    end
    return most
  ]], i)
end
for i = 1, 2 do assert(host.wait("lister " .. i .. " listing"), "lister " .. i .. " did not start") end

local K, M = 6, 15
local workers = {}
for i = 1, K do
  workers[i] = host.spawn_thread([=[
    local i, M = ...
    local z = require "Zelvix2Native"
    local LS = z.LuaStates
    for r = 1, M do
      local name = "worker " .. i .. "." .. r
      z.renameLuaState(name)
      LS.runString("parked", "count = count + 1 return count")
      local found = false
      for _, e in ipairs(LS.getAll()) do found = found or e.name == name end
      assert(found, name .. " not listed")
      local t = host.spawn_thread([[
        local z = require "Zelvix2Native"
        z.renameLuaState("short-lived")
        return #z.LuaStates.getAll()
      ]])
      local ok, n = t:join()
      assert(ok and n >= 2, tostring(n))
    end
    return "done"
  ]=], i, M)
end

for i, w in ipairs(workers) do
  local ok, r = w:join()
  assert(ok, "worker " .. i .. ": " .. tostring(r))
  assert_eq(r, "done", "worker " .. i)
end
host.signal("workers done")
for i, l in ipairs(listers) do
  local ok, most = l:join()
  assert(ok, "lister " .. i .. ": " .. tostring(most))
  assert(most >= 3, "lister " .. i .. " saw " .. tostring(most))
end

host.signal("parked close")
local ok, count, address = parked:join()
assert(ok, "parked state: " .. tostring(count))
assert_eq(count, K * M, "runs in the parked state")

-- each run's result reached the parked state's debugPrint once
local seen, n = {}, 0
for _, p in ipairs(host.debugprints()) do
  if p.state == address then
    n = n + 1
    seen[tonumber(p[1])] = true
  end
end
assert_eq(n, K * M, "debugPrint calls in the parked state")
for v = 1, K * M do assert(seen[v], "no debugPrint of " .. v) end

-- only the scenario state is left
local all = LS.getAll()
assert_eq(#all, 1, "states left")
assert_eq(all[1].id, string.format("%.0f", host.state_address()), "the state left")
local mark = #host.output()
LS.runString("parked", "return 1")
assert_eq(host.output():sub(mark + 1), "State not found: parked\n", "the closed parked state")
