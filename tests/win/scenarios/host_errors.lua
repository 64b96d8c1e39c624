-- Errors of the host's interpreter (thrown and caught as the game's compiler
-- does it) raised inside module functions cross the module's frames and
-- reach the host's pcall with their message; nothing of the module stays
-- behind (memory, a lock, a switched-off throw routine), also from
-- coroutines, finalizers and inside the module's own protected calls.
local z = require "Zelvix2Native"
z.renameLuaState("scenario")
-- A second host state, for code run across states.
assert_eq(host.runstate("require('Zelvix2Native').renameLuaState('other') return 1"), "1", "second state")

-- A run whose table is rebuilt by calling its entry 1: the decoder calls
-- back into the script, which raises.
local ctorRun = z.marshal.encode({function() error("constructor boom") end})
assert_eq(ctorRun:byte(7), 2, "a table written in full")
ctorRun = ctorRun:sub(1, 6) .. "\3" .. ctorRun:sub(8)
local co = coroutine.create(function() end)
local raising = setmetatable({}, {__index = function(_, k) error("settings boom " .. k) end})
local longKey = string.rep("k", 40)  -- a key text on the heap
local labels = {version = 1, lines = {}}
for id = 1, 8 do labels.lines[id] = {endStations = {}} end
labels.lines[9] = setmetatable({}, {__index = function() error("label boom") end})

-- name, call, what the host's pcall gets ("" when the module catches the
-- error itself and returns)
local cases = {
  {"argument error", function() return z.fs.stat({}) end, "bad argument #1"},
  {"luaL_error", function() return z.utils.refreshmods() end, "UserProfile not found%?"},
  {"argument error of utils", function() return z.utils.openurl({}) end, "please pass a string"},
  {"argument error of LuaStates", function() return z.LuaStates.runString({}, "") end, "bad argument #1"},
  {"error in a constructor the decoder calls", function() return z.marshal.decode(ctorRun) end, "constructor boom"},
  {"error in an __index the settings call", function() return z.setSettings(raising) end, "settings boom"},
  {"value the encoder refuses", function() return z.marshal.encode({co}) end, "invalid value type"},
  {"value the shared store refuses", function() return z.shareddata.set(longKey, co) end, "invalid value type"},
  {"clone of a refused value", function() return z.marshal.clone({{co}}) end, "invalid value type"},
  {"error in an __index while label data is read", function() return z.LabelSystem.updateData(labels) end,
   "label boom"},
  {"code in another state that errors", function() return z.LuaStates.runString("other", "error('cross boom')") end, ""},
}
local function runCases(rounds)
  for round = 1, rounds do
    for _, c in ipairs(cases) do
      local ok, err = pcall(c[2])
      if c[3] ~= "" then
        assert_eq(ok, false, c[1])
        assert_match(err, c[3], c[1] .. " message")
      else
        assert_eq(ok, true, c[1])
      end
    end
  end
end
runCases(100)

-- Many more rounds leave the process's memory as it was.
collectgarbage(); collectgarbage()
local before = host.memory()
runCases(2000)
collectgarbage(); collectgarbage()
local grown = host.memory() - before
assert(grown < 64 * 1024, string.format("memory grew by %d bytes over %d errors", grown, 2000 * #cases))

-- Code in a named state raises inside the module's own protected call (the
-- error of the host's `error`), which catches it.
assert_eq(pcall(z.LuaStates.runString, "scenario", "error('inner boom')"), true, "runString of failing code")
assert_eq(pcall(z.LuaStates.runString, "scenario", "after_inner = 42"), true, "runString afterwards")
assert_eq(after_inner, 42, "the code after the error ran")
-- A pcall of the other state's own inside that code catches the module's
-- errors (the module raises them as that state's interpreter expects).
z.LuaStates.runString("other", [[
  local z = require 'Zelvix2Native'
  local caught = 0
  for i = 1, 100 do
    local ok, err = pcall(z.fs.stat, {})
    if not ok and err:find("bad argument #1") then caught = caught + 1 end
  end
  z.shareddata.set('caught', caught)
]])
assert_eq(z.shareddata.get("caught"), 100, "module errors caught by a pcall in code run in another state")
-- So does the printer of the results, which runs in the other state with
-- the host's throw routine on.
z.LuaStates.runString("other", "debugPrint = function() printed = (printed or 0) + 1 error('printer boom') end")
for i = 1, 200 do z.LuaStates.runString("other", "return 1, 'two'") end
z.LuaStates.runString("other", "require('Zelvix2Native').shareddata.set('printed', printed)")
assert_eq(z.shareddata.get("printed"), 200, "the printer raised each time")

-- Nothing stays locked or switched off: the states' locks are free for
-- another thread, module errors still reach this state's pcall.
local ok, got = host.runthread([[
  local z = require 'Zelvix2Native'
  z.LuaStates.runString('other', 'from_thread = 1')
  z.LuaStates.runString('scenario', 'from_thread = 2')
  return select(2, pcall(z.fs.stat, {}))
]], 20000)
assert_eq(ok, true, "code run from another thread")
assert_match(got, "bad argument #1", "an argument error there")
assert_eq(from_thread, 2, "the other thread ran code in this state")
assert_eq(host.runstate("return require('Zelvix2Native').marshal.decode(require('Zelvix2Native').marshal.encode(5))"),
          "5", "the module in another state")
assert_eq(type(z.fs.stat(host.exepath())), "table", "fs after the errors")
assert_eq(z.marshal.decode(z.marshal.encode("again")), "again", "marshal after the errors")
assert_eq(z.shareddata.set(longKey, {1, 2}), 1, "shared store after the errors")
assert_eq(z.shareddata.get(longKey)[2], 2, "shared value read back")

-- From a coroutine: the error ends the coroutine, not the host.
local th = coroutine.create(function() z.fs.stat({}) end)
local cok, err = coroutine.resume(th)
assert_eq(cok, false, "error inside a coroutine")
assert_match(err, "bad argument #1", "its message")
local wrapped = coroutine.wrap(function() coroutine.yield(z.fs.stat(host.exepath()).size) end)
assert(wrapped() > 0, "module call inside a coroutine")
th = coroutine.create(function() runCases(20) return "done" end)
local rok, res = coroutine.resume(th)
assert_eq(rok, true, "every case inside a coroutine")
assert_eq(res, "done", "the coroutine ran to its end")

-- And from a finalizer, while the collector runs.
local seen, inside
setmetatable({}, {__gc = function()
  seen = pcall(z.fs.stat, {}) == false and type(z.fs.stat(host.exepath())) == "table"
  inside = pcall(runCases, 5)
end})
collectgarbage(); collectgarbage()
assert_eq(seen, true, "module errors and calls in a finalizer")
assert_eq(inside, true, "every case in a finalizer")
