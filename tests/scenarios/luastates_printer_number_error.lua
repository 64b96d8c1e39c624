-- also on: gcstress
-- LuaStates.runString passes the results to the other state's debugPrint;
-- when that raises a number, the number's text is made outside any call in
-- that state. A finalizer of the state that raises at that moment (the
-- collector runs it when a text is made) must not end the process: the
-- message is written as the number's text, and the state keeps working.
local startup = require "startup"
local z = startup.expect_loads()
local s = host.newstate()
s:run([[
  local z = require "Zelvix2Native"
  z.renameLuaState("other")
  -- Raises once after each arming, and only while nothing of this state
  -- runs (outside every protected call of its own).
  local mt = {}
  mt.__gc = function()
    setmetatable({}, mt)
    if ARMED and debug.getinfo(2, "f") == nil then
      ARMED = false
      error("boom in finalizer", 0)
    end
  end
  setmetatable({}, mt)
  debugPrint = function(v)
    printed = (printed or 0) + 1
    ARMED = true
    error(v + 0.25, 0)
  end
]])
for i = 1, 200 do z.LuaStates.runString("other", "return " .. i) end
-- (a finalizer that raises while the next code is read fails that run)
assert(tonumber(s:run("return printed")) >= 100, "the printer ran")
assert(host.output():match("\n1%.25\n"), "the printer's error written as the number's text")
s:run("ARMED = false")
z.LuaStates.runString("other", "done = 41 + 1")
assert_eq(s:run("return done"), 42, "code run in the state afterwards")
s:close()
