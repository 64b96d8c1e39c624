-- testhost: --profile
-- Errors in the module's own states (made and run by the module, with its
-- own functions in them): caught by their pcall, their coroutines and
-- finalizers, and by the module's protected call around code run there;
-- many of them leave memory flat, the state working and its lock free.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local MAIN = "Zelvix Main LUA"
local z = lib.start()
host.close_mod_screen(host.open_mod_screen {mods = {}})  -- the first report makes the main state
assert_eq(lib.listed(z, MAIN), 1, "the module's main state")

local inside = [[
  local caught = 0
  local co = coroutine.create(print)
  for i = 1, ROUNDS do
    if not pcall(Z.fs.stat, {}) then caught = caught + 1 end
    if not pcall(error, "own boom") then caught = caught + 1 end
    if not pcall(Z.marshal.encode, {co}) then caught = caught + 1 end
    if not pcall(Z.shareddata.set, string.rep("k", 40), co) then caught = caught + 1 end
    if not coroutine.resume(coroutine.create(function() Z.utils.openurl({}) end)) then caught = caught + 1 end
  end
  Z.shareddata.set("own.caught", caught)
]]
lib.run_in(z, MAIN, inside:gsub("ROUNDS", "100"))
assert_eq(z.shareddata.get("own.caught"), 500, "errors caught in the module's state")

collectgarbage(); collectgarbage()
lib.run_in(z, MAIN, "collectgarbage() collectgarbage()")
local before = host.memory()
lib.run_in(z, MAIN, inside:gsub("ROUNDS", "4000"))
assert_eq(z.shareddata.get("own.caught"), 20000, "every error caught")
-- Errors that leave the code: the module's protected call takes them.
for i = 1, 200 do lib.run_in(z, MAIN, "error('escaping " .. i .. "')") end
lib.run_in(z, MAIN, "collectgarbage() collectgarbage()")
collectgarbage(); collectgarbage()
local grown = host.memory() - before
assert(grown < 64 * 1024, string.format("memory grew by %d bytes", grown))

-- The printer of results raises too (with the host's routine on for it).
lib.run_in(z, MAIN, "debugPrint = function() printed = (printed or 0) + 1 error('printer boom') end")
for i = 1, 50 do lib.run_in(z, MAIN, "return 1, 'two'") end
lib.run_in(z, MAIN, "Z.shareddata.set('own.printed', printed)")
assert_eq(z.shareddata.get("own.printed"), 50, "the printer raised each time")

-- A finalizer in the module's state.
lib.run_in(z, MAIN, "setmetatable({}, {__gc = function() Z.shareddata.set('own.gc', not pcall(Z.fs.stat, {})) end}) " ..
                    "collectgarbage() collectgarbage()")
assert_eq(z.shareddata.get("own.gc"), true, "an error caught in a finalizer of the module's state")

-- Its lock is free: another thread runs code there.
local ok, got = host.runthread(string.format([[
  local z = require 'Zelvix2Native'
  z.LuaStates.runString(%q, "Z.shareddata.set('own.thread', 1)")
  return z.shareddata.get('own.thread')
]], MAIN), 20000)
assert_eq(ok, true, "code run from another thread")
assert_eq(got, "1", "the other thread ran code in the module's state")
