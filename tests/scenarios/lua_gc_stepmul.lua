-- The largest step multiplier with a step of a large negative size: the
-- step returns, and the collector still ends its cycles and runs every
-- finalizer.
require "startup".expect_loads()
local each_interpreter = require "each_interpreter"

each_interpreter([==[
  local before = collectgarbage("setstepmul", 2^31 - 1)
  assert(type(collectgarbage("step", -2^31 + 1)) == "boolean", "the step's result")
  local finalized = 0
  for _ = 1, 10 do setmetatable({}, {__gc = function() finalized = finalized + 1 end}) end
  local steps = 0
  repeat
    steps = steps + 1
    assert(steps < 1000000, "the cycle never ends")
  until collectgarbage("step", 0)
  collectgarbage()
  assert(finalized == 10, "finalizers run: " .. finalized)
  assert(collectgarbage("setstepmul", before) == 2^31 - 1, "the multiplier set")
]==], "the largest step multiplier")
