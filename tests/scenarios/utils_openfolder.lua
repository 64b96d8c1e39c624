-- also on: testhost_static
-- utils.openfolder hands the desktop opener the file URL of an existing
-- folder's absolute real path, percent-encoded so that '#', '?', '%',
-- spaces and bytes beyond ASCII stay part of the path. Anything else starts nothing.
local startup = require "startup"
local z = startup.expect_supported(33872)
local utils = z.utils

local function sh(cmd) assert(os.execute(cmd), cmd) end
local function quote(s) return "'" .. s:gsub("'", "'\\''") .. "'" end
local function encode(path)
  return "file://" .. path:gsub("[^%w/%-%._~]", function(c) return string.format("%%%02X", c:byte()) end)
end

-- a fresh folder whose real path is known
local base = os.tmpname()
os.remove(base)
sh("mkdir " .. quote(base))
local real = io.popen("cd " .. quote(base) .. " && pwd -P"):read("*l")
host.atexit(function() os.execute("rm -rf " .. quote(base)) end)
local odd = "a b#c?d%41e\195\188"  -- ends in a two-byte UTF-8 letter
sh("mkdir " .. quote(base .. "/" .. odd) .. " " .. quote(base .. "/sub"))
local file = base .. "/plain.txt"
io.open(file, "w"):close()

local opened = {
  {base .. "/" .. odd, real .. "/" .. odd},
  {base .. "/sub/../" .. odd .. "/", real .. "/" .. odd},
  {base .. "/sub", real .. "/sub"},
}
for i, case in ipairs(opened) do
  assert_eq(select("#", utils.openfolder(case[1])), 0, "results of openfolder " .. case[1])
  local spawns = host.spawns()
  assert_eq(#spawns, i, "programs started after " .. case[1])
  local s = spawns[i]
  assert_eq(s.file, startup.OPENER, "program file")
  assert_eq(#s, 2, "argument count")
  assert_eq(s[1], startup.OPENER, "argv[0]")
  assert_eq(s[2], encode(case[2]), "opened folder")
end
assert_eq(host.spawns()[1][2], encode(real) .. "/a%20b%23c%3Fd%2541e%C3%BC", "the encoded odd name")

-- no such folder, or not a folder: nil and a message
local missing = {
  {base .. "/missing", "No such file or directory"},
  {file, "not a folder"},
  {12, "No such file or directory"},
}
for _, case in ipairs(missing) do
  local r, msg = utils.openfolder(case[1])
  assert_eq(r, nil, "result for " .. tostring(case[1]))
  assert_contains(msg, tostring(case[1]), "message names the folder")
  assert_contains(msg, case[2], "message for " .. tostring(case[1]))
end

local refused = {
  {"table", function() utils.openfolder({}) end, "please pass a string"},
  {"nil", function() utils.openfolder(nil) end, "please pass a string"},
  {"zero byte", function() utils.openfolder(base .. "\0/etc") end, "must not contain a zero byte"},
  {"option", function() utils.openfolder("-n") end, "must not begin with '-'"},
}
for _, case in ipairs(refused) do
  local ok, msg = pcall(case[2])
  assert_eq(ok, false, "openfolder with " .. case[1])
  assert_contains(msg, "bad argument #1 to 'openfolder' (" .. case[3] .. ")", "error for " .. case[1])
end
assert_eq(#host.spawns(), #opened, "programs started in all")
