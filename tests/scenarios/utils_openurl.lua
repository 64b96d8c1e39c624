-- also on: testhost_static
-- utils.openurl hands each link to the desktop opener as its one argument.
-- "steam:" links would go to the host first, but the Linux host has no
-- opener of its own, so they reach the desktop opener too. Wrong arguments
-- raise and start nothing.
local startup = require "startup"
local z = startup.expect_supported(33872)
local utils = z.utils

assert_eq(utils.runprocess, nil, "utils.runprocess")
assert_eq(utils.refreshmods, nil, "utils.refreshmods")
assert_eq(type(utils.openurl), "function", "utils.openurl")

local opened = {
  {"https://example.org/a b?c=%41#top", "https://example.org/a b?c=%41#top"},
  {12, "12"},
  {"steam://run/1234", "steam://run/1234"},
  {"Steam://run/1234", "Steam://run/1234"},
}
for i, case in ipairs(opened) do
  local n = select("#", utils.openurl(case[1]))
  assert_eq(n, 0, "results of openurl " .. tostring(case[1]))
  local spawns = host.spawns()
  assert_eq(#spawns, i, "programs started after " .. tostring(case[1]))
  local s = spawns[i]
  assert_eq(s.file, startup.OPENER, "program file")
  assert_eq(#s, 2, "argument count")
  assert_eq(s[1], startup.OPENER, "argv[0]")
  assert_eq(s[2], case[2], "opened link")
end

local refused = {
  {"table", function() utils.openurl({}) end, "please pass a string"},
  {"nil", function() utils.openurl(nil) end, "please pass a string"},
  {"nothing", function() utils.openurl() end, "please pass a string"},
  {"boolean", function() utils.openurl(true) end, "please pass a string"},
  {"zero byte", function() utils.openurl("https://example.org/\0--help") end, "must not contain a zero byte"},
  {"option", function() utils.openurl("--help") end, "must not begin with '-'"},
  {"option number", function() utils.openurl(-1) end, "must not begin with '-'"},
}
for _, case in ipairs(refused) do
  local ok, msg = pcall(case[2])
  assert_eq(ok, false, "openurl with " .. case[1])
  assert_contains(msg, "bad argument #1 to 'openurl' (" .. case[3] .. ")", "error for " .. case[1])
end
assert_eq(#host.spawns(), #opened, "programs started in all")
