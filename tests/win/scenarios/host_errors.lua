-- Host Lua errors raised inside module functions cross the module's frames
-- and reach the host's pcall; the module stays usable, also from coroutines
-- and finalizers.
local z = require "Zelvix2Native"

local cases = {
  {"argument error", function() return z.fs.stat({}) end, "bad argument #1"},
  {"luaL_error", function() return z.utils.refreshmods() end, "UserProfile not found%?"},
  {"error in a callback", function() return z.marshal.decode("not a run") end, ""},
  {"argument error of utils", function() return z.utils.openurl({}) end, "please pass a string"},
}
for round = 1, 200 do
  for _, c in ipairs(cases) do
    local ok, err = pcall(c[2])
    if c[3] ~= "" then
      assert_eq(ok, false, c[1])
      assert_match(err, c[3], c[1] .. " message")
    end
  end
end
-- Nothing stays behind: many more rounds leave the process's memory as it was.
collectgarbage(); collectgarbage()
local before = host.memory()
for round = 1, 5000 do
  for _, c in ipairs(cases) do pcall(c[2]) end
end
collectgarbage(); collectgarbage()
local grown = host.memory() - before
assert(grown < 256 * 1024, string.format("memory grew by %d bytes over 20000 errors", grown))

-- An error inside the module's own protected call (code run in a named
-- state) is raised through the host's throw routine too, and caught there.
z.renameLuaState("scenario")
assert_eq(pcall(z.LuaStates.runString, "scenario", "error('inner boom')"), true, "runString of failing code")
assert_eq(pcall(z.LuaStates.runString, "scenario", "after_inner = 42"), true, "runString afterwards")
assert_eq(after_inner, 42, "the code after the error ran")

-- The module still answers after many errors.
assert_eq(type(z.fs.stat(host.exepath())), "table", "fs after the errors")

-- The same from a coroutine: the error ends the coroutine, not the host.
local co = coroutine.create(function() z.fs.stat({}) end)
local ok, err = coroutine.resume(co)
assert_eq(ok, false, "error inside a coroutine")
assert_match(err, "bad argument #1", "its message")
co = coroutine.wrap(function() coroutine.yield(z.fs.stat(host.exepath()).size) end)
assert(co() > 0, "module call inside a coroutine")

-- And from a finalizer, while the collector runs.
local seen
setmetatable({}, {__gc = function()
  seen = pcall(z.fs.stat, {}) == false and type(z.fs.stat(host.exepath())) == "table"
end})
collectgarbage(); collectgarbage()
assert_eq(seen, true, "module errors and calls in a finalizer")

