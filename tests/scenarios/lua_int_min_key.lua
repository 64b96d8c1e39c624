-- The integer key -2^31: a constant of a compiled chunk (the compiler keys
-- its constant table with it), a key that the virtual machine and the API
-- store and read, and the bounds of library functions that index with it.
require "startup".expect_loads()
local each_interpreter = require "each_interpreter"

each_interpreter([==[
  local min = -2^31
  local t = {[-2^31] = "min", [-2^31 + 1] = "next", [2^31] = "beyond"}
  assert(t[min] == "min" and t[-2^31 + 1] == "next" and t[2^31] == "beyond", "constant keys")
  local m = -2^30
  m = m + m
  assert(t[m] == "min" and rawget(t, m) == "min", "the key made at run time")
  t[m] = "set"
  assert(t[-2^31] == "set", "stored by the virtual machine")
  rawset(t, m, "raw")
  assert(t[min] == "raw", "stored by rawset")
  assert(table.concat(t, ",", m, m + 1) == "raw,next", "table.concat from -2^31")
  local a, b = table.unpack(t, m, m + 1)
  assert(a == "raw" and b == "next", "table.unpack from -2^31")
  local n = 0
  for _ in pairs(t) do n = n + 1 end
  assert(n == 3 and #t == 0, "keys " .. n .. ", length " .. #t)
]==], "keys at -2^31")
