-- What a mod author reads about the stand-in (README.md, docs/standin.md)
-- against the stand-in itself: the command line they show is the one the
-- program's usage text gives, every option in it is accepted, and the list
-- of the `host` table's names is the table's.
local root = assert(host.options().script:match("^(.*)/tests/scenarios/[^/]*$"), "run this scenario by its path")

local function read(path)
  local f = assert(io.open(path, "r"))
  local text = f:read("*a")
  f:close()
  return text
end

local function squeeze(text)
  return (text:gsub("%s+", " "))
end

-- Runs the stand-in itself with these arguments: everything it wrote, and
-- its exit status. (The shell that io.popen starts is its child.)
local function run(args)
  local p = assert(io.popen("/proc/$PPID/exe " .. args .. " 2>&1", "r"))
  local out = p:read("*a")
  local _, _, status = p:close()
  return out, status
end

-- The usage text, as --help prints it and as a wrong option shows it.
local help, status = run("--help")
assert_eq(status, 0, "exit status of --help")
local synopsis = assert(help:match("^(usage: testhost .- SCRIPT%.lua)\n"), "the usage line in:\n" .. help)
local refused, refusedStatus = run("--no-such-option")
assert_eq(refusedStatus, 1, "exit status after an unknown option")
assert_contains(refused, "unknown option --no-such-option", "an unknown option")
assert_contains(refused, synopsis, "the usage text after an unknown option")

-- Every option of the usage line is accepted: with a value of its kind
-- each and no script, the only complaint is the missing script.
local values = {N = "1", ["KEY=VALUE"] = "key=value"}
for _, option in ipairs{"--mod DIR", "--cpath PATTERN", "--set KEY=VALUE"} do
  assert_contains(synopsis, "[" .. option .. "]", "what running one's own mod needs")
end
local all = {}
for option, value in synopsis:gmatch("%[(%-%-[%a-]+) ([^%]]+)%]") do
  all[#all + 1] = option .. " " .. (values[value] or "x")
end
local out = run(table.concat(all, " "))
assert_contains(out, "no script given", "the options of the usage line, all given: " .. table.concat(all, " "))

for _, doc in ipairs{"README.md", "docs/standin.md"} do
  local line = squeeze(synopsis):gsub("^usage: ", "")
  assert(squeeze(read(root .. "/" .. doc)):find(line, 1, true), doc .. " does not show the command line " .. line)
end

-- The list of the host table's names.
local block = assert(read(root .. "/docs/standin.md"):match("<!%-%- host:begin %-%->\n(.-)<!%-%- host:end %-%->"),
                     "the marker comments of the host table's names")
local listed = {}
for name in block:gmatch("%S+") do
  assert(not listed[name], name .. " listed twice")
  listed[name] = true
end
for name, value in pairs(host) do
  assert(listed[name], "host." .. name .. " is not listed in docs/standin.md")
  assert_eq(type(value), "function", "host." .. name)
end
for name in pairs(listed) do
  assert(host[name] ~= nil, name .. " is listed in docs/standin.md but the host table has no such name")
end
-- and every function the guide describes in its tables is one of them
for name in read(root .. "/docs/standin.md"):gmatch("`host%.([%w_]+)") do
  assert(listed[name], "docs/standin.md describes host." .. name .. ", which is not in the table")
end
print("standin_reference: usage line, options and host table names agree")
