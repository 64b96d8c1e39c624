-- Reading zero bytes pushes an empty string made from no buffer at all:
-- "" while bytes are left, nil at the end of the file, through a file
-- handle and through the default input.
require "startup".expect_loads()
local each_interpreter = require "each_interpreter"

each_interpreter([==[
  local f = assert(io.tmpfile())
  f:write("ab\n")
  f:seek("set")
  assert(f:read(0) == "", "zero bytes before the data")
  assert(f:read("*l") == "ab", "the line after it")
  assert(f:read(0) == nil, "zero bytes at the end")
  f:seek("set")
  local saved = io.input()
  io.input(f)
  local zero, line, last = io.read(0, "*l", 0)
  io.input(saved)
  assert(zero == "" and line == "ab" and last == nil, "io.read: " .. tostring(zero) .. ", " .. tostring(line) .. ", " .. tostring(last))
  f:close()
  assert(#("x"):rep(0) == 0 and ("abc"):sub(3, 2) == "", "other empty strings")
]==], "reading zero bytes")
