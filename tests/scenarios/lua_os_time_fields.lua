-- os.time with month and year fields at the ends of the int range: the
-- call returns (a number, or nil when the C library refuses the date), and
-- ordinary dates, including those it normalises, keep their times.
require "startup".expect_loads()
local each_interpreter = require "each_interpreter"

each_interpreter([==[
  local MIN, MAX = -2^31, 2^31 - 1
  local extremes = {
    {year = MIN, month = 1, day = 1},
    {year = MAX, month = 1, day = 1},
    {year = 2000, month = MIN, day = 1},
    {year = 2000, month = MAX, day = 1},
    {year = MIN, month = MIN, day = MIN},
  }
  for i, date in ipairs(extremes) do
    local t = os.time(date)
    assert(t == nil or type(t) == "number", "date " .. i .. ": " .. tostring(t))
  end
  local jan = os.time{year = 2001, month = 1, day = 1, hour = 0}
  assert(type(jan) == "number", "an ordinary date")
  assert(os.time{year = 2000, month = 13, day = 1, hour = 0} == jan, "month 13 normalised")
  assert(os.time{year = 2001, month = 0, day = 32, hour = 0} == jan, "month 0 normalised")
  assert(os.date("*t", jan).year == 2001, "the year read back")
]==], "os.time at the ends of its fields")
