-- utils.runprocess: arguments, standard output and error in one text, exit
-- codes, a large output without deadlock, an empty standard input, non-ASCII
-- command lines, and the failures.
local z = require "Zelvix2Native"
local run = z.utils.runprocess
local child = '"' .. host.exepath():match("^(.*)\\[^\\]*$") .. '\\testchild.exe"'

local cases = {
  {"arguments", " args one \"two words\" three", "one\ntwo words\nthree\n"},
  {"both streams in order", " out A err B out C", "ABC"},
  {"an exit code is no failure", " out done exit 3", "done"},
  {"empty standard input", " stdin", "stdin:0"},
  {"non-ASCII arguments", " args café 日本語 🐢", "café\n日本語\n🐢\n"},
  {"zero bytes kept", " zero", "a\0b\r\n"},
}
for _, c in ipairs(cases) do
  local ok, out = run(child .. c[2])
  assert_eq(ok, true, c[1])
  assert_eq(out, c[3], c[1] .. " output")
end

-- 1 MB through a pipe that holds far less.
local ok, out = run(child .. " bytes 1048576")
assert_eq(ok, true, "large output")
assert_eq(#out, 1048576, "large output length")
assert_eq(out:sub(1, 26), "abcdefghijklmnopqrstuvwxyz", "large output start")
assert_eq(out:sub(-2), string.char(97 + (1048574 % 26), 97 + (1048575 % 26)), "large output end")

-- A number is a command line too (it names no program here).
local okn, msgn = run(12345)
assert_eq(okn, false, "a number that names no program")
assert_eq(type(msgn), "string", "its message")

-- Failures come back as false and a message, never raised.
local failures = {
  {"", "^UTF8toNT%(command%) Error$"},
  {"\xC3", "^UTF8toNT%(command%) Error$"},
  {"zelvix-no-such-program.exe", "^CreateProcess Error: "},
  {"a\0b", "zero byte"},
}
for _, f in ipairs(failures) do
  local okf, msg = run(f[1])
  assert_eq(okf, false, "runprocess of " .. string.format("%q", f[1]))
  assert_match(msg, f[2], "message for " .. string.format("%q", f[1]))
end
assert_eq(pcall(run), false, "runprocess without a command line")
assert_eq(pcall(run, {}), false, "runprocess of a table")

-- From a coroutine, a finalizer and another host state alike.
local co = coroutine.wrap(function() return run(child .. " out co") end)
local okc, outc = co()
assert_eq(okc and outc, "co", "runprocess in a coroutine")
local fromgc
setmetatable({}, {__gc = function() fromgc = select(2, run(child .. " out gc")) end})
collectgarbage(); collectgarbage()
assert_eq(fromgc, "gc", "runprocess in a finalizer")
assert_eq(host.runstate('local ok, out = require("Zelvix2Native").utils.runprocess(' .. string.format("%q", child .. " out other") .. ') return out'),
          "other", "runprocess in another host state")

-- The child gets its two pipe ends and nothing else of the host's, even
-- where the host holds an inheritable handle of its own.
local handle, bytes = host.inheritablepipe()
local okh, outh = run(child .. " write " .. handle)
assert_eq(okh, true, "child given a host handle value")
assert_eq(outh, "refused", "the child cannot write through the host's handle")
assert_eq(bytes(), 0, "bytes that reached the host's pipe")

-- Every command line went through process creation, as UTF-16.
local seen = 0
for _, cmd in ipairs(host.processes()) do
  if cmd:find("日本語", 1, true) then seen = seen + 1 end
end
assert_eq(seen, 1, "the non-ASCII command line reached process creation")
