-- The stand-in's own states after their code has returned: what the code
-- returned is made into text under a protected call, so a __tostring or a
-- finalizer that raises there fails the run with its error, and the state
-- goes on, where the stand-in used to end on an unprotected error.

-- Run in the other state: returns a value whose text is made after the
-- code's own protected call has ended.
local prelude = [[
local raise = false
local function arm()
  setmetatable({}, {__gc = function()
    arm()
    if raise then raise = false; error("boom in finalizer") end
  end})
end
arm()
collectgarbage("setpause", 0)
collectgarbage("setstepmul", 1000000)
collectgarbage()
]]
-- A large text made last leaves the collector's debt well above its
-- threshold, unchecked until the next allocation: the stand-in's.
local allocate_last = "local pad = string.rep('x', 2^20); raise = true; "
local cases = {
  -- a collection at the text's allocation, with a finalizer that raises once
  {"finalizer", "boom in finalizer", prelude .. "local result = {}; " .. allocate_last .. "return 1, result"},
  -- the text's own metamethod
  {"__tostring", "boom in tostring",
   "return 1, setmetatable({}, {__tostring = function() error('boom in tostring') end})"},
}

for _, case in ipairs(cases) do
  local name, message, code = case[1], case[2], case[3]

  local s = host.newstate()
  local ok, err = pcall(s.run, s, code)
  assert_eq(ok, false, "newstate:run with a " .. name .. " that raises")
  assert_contains(err, message, "newstate:run's error with a " .. name)
  local a, b = s:run("return 'still here', 2")
  assert_eq(a, "still here", "the state after the " .. name .. "'s error")
  assert_eq(b, 2, "its second result")
  s:close()

  local t = host.spawn_thread(code)
  local joined, terr = t:join()
  assert_eq(joined, false, "a thread whose " .. name .. " raises")
  assert_contains(terr, message, "the thread's error with a " .. name)
end

-- Results the stand-in reads out still come back as they are.
local s = host.newstate()
local n, str, bool, tbl = s:run("return 1.5, 'two', true, {}")
assert_eq(n, 1.5, "number result")
assert_eq(str, "two", "text result")
assert_eq(bool, true, "boolean result")
assert_contains(tbl, "table: ", "a table's text")
s:close()
local joined, tn, tstr = host.spawn_thread("return ...", 3, "four"):join()
assert_eq(joined, true, "a thread's run")
assert_eq(tn, 3, "a thread's number result")
assert_eq(tstr, "four", "a thread's text result")
