-- A script's wrong arguments to the module's functions come back to it as
-- the usual argument error, whichever C++ runtime the game carries: also
-- the functions that hold objects with destructors while they check, whose
-- error crosses a protected run of the module's own before it reaches the
-- game's.
-- also on: testhost_static
local startup = require "startup"
local z = startup.expect_loads()

local cases = {
  {"shareddata.get", function() return z.shareddata.get() end},
  {"shareddata.set", function() return z.shareddata.set() end},
  {"LuaStates.runString", function() return z.LuaStates.runString(1) end},
  {"marshal.encode", function() return z.marshal.encode(coroutine.create(print)) end},
  {"LabelSystem.updateData", function() return z.LabelSystem.updateData(1) end},
  {"setDebugVerbosity", function() return z.setDebugVerbosity("x") end},
  {"marshal.clone", function() return z.marshal.clone() end},
  {"marshal.decode", function() return z.marshal.decode("") end},
  {"setActiveModList", function() return z.setActiveModList(5) end},
}
for _, case in ipairs(cases) do
  local name, call = case[1], case[2]
  local ok, err = pcall(call)
  assert_eq(ok, false, name .. " with a wrong argument")
  assert_eq(type(err), "string", name .. "'s error")
  -- the error is the function's own, at the script's line
  assert_contains(err, "argument_errors.lua:", name .. "'s error")
  -- and the state goes on: the same call again, then one that succeeds
  assert_eq(pcall(call), false, name .. " a second time")
  assert_eq(z.marshal.decode(z.marshal.encode({1, "two"}))[2], "two", "a call after " .. name)
end

-- From inside a coroutine and under a second pcall of the script's.
local co = coroutine.create(function()
  local ok, err = pcall(z.shareddata.get)
  return ok, err, pcall(function() return select(2, pcall(z.LuaStates.runString, 1)) end)
end)
local resumed, ok, err, outerOk, innerErr = coroutine.resume(co)
assert_eq(resumed, true, "the coroutine ran")
assert_eq(ok, false, "shareddata.get in a coroutine")
assert_eq(type(err), "string", "shareddata.get's error in a coroutine")
assert_eq(outerOk, true, "the outer pcall")
assert_eq(type(innerErr), "string", "runString's error under two pcalls")
