-- labels: threads
-- States on several threads load the module for the first time at the same
-- moment: one starts it up, the others wait for that start-up and every one
-- gets a working module table; the start-up runs once.
local startup = require "startup"
local N = 8
local threads = {}
for i = 1, N do
  threads[i] = host.spawn_thread([[
    local i = ...
    assert(host.wait("load", 30, "thread " .. i .. " ready"), "never told to load")
    local z = require "Zelvix2Native"
    if type(z) ~= "table" then return type(z) end
    z.renameLuaState("loader " .. i)
    local names = {}
    for _, e in ipairs(z.LuaStates.getAll()) do names[e.name] = true end
    return type(z), names["loader " .. i] == true
  ]], i)
end
for i = 1, N do assert(host.wait("thread " .. i .. " ready"), "thread " .. i .. " did not start") end
host.signal("load")
for i = 1, N do
  local ok, kind, listed = threads[i]:join()
  assert(ok, "thread " .. i .. ": " .. tostring(kind))
  assert_eq(kind, "table", "require result on thread " .. i)
  assert_eq(listed, true, "thread " .. i .. " listed under its new name")
end

startup.expect_loads()  -- checks the one start-up as well
assert_eq(#host.dialogs(), 0, "dialogs shown")
