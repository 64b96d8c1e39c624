-- The constant tables as docs/API.md lists them ("- `Family`: Name = number,
-- ...") against getGUIBindings().constant: each listed family is a table of
-- the bindings with exactly the listed names and numbers, and every family
-- the bindings have is listed, so that a script written from the reference
-- finds what it reads.
local root = assert(host.options().script:match("^(.*)/tests/scenarios/[^/]*$"), "run this scenario by its path")

local f = assert(io.open(root .. "/docs/API.md", "r"))
local text = f:read("*a")
f:close()
local section = assert(text:match("\n### The constant tables\n(.-)\n## "), "the section of the constant tables")

local z = assert(require "Zelvix2Native", "the module did not load")
local constant = z.getGUIBindings().constant
if constant == nil then
  print("api_constants: the module has no bindings, nothing to check")
  return
end

local listed = {}
for family, entries in section:gmatch("\n%- `([^`]+)`: ([^\n]+)") do
  assert(not listed[family], family .. " listed twice")
  listed[family] = true
  local actual = constant[family]
  assert_eq(type(actual), "table", "constant." .. family .. " (listed in docs/API.md)")
  local want = {}
  for name, number in entries:gmatch("([%w_]+) = (%-?%d+)") do
    assert(want[name] == nil, family .. "." .. name .. " listed twice")
    want[name] = tonumber(number)
    assert_eq(actual[name], want[name], "constant." .. family .. "." .. name)
  end
  for name, number in pairs(actual) do
    assert(want[name] ~= nil, "constant." .. family .. "." .. tostring(name) .. " = " .. tostring(number) .. " is not listed")
  end
end
assert(next(listed), "no constant table read from the section")
for family in pairs(constant) do
  assert(listed[family], "constant." .. family .. " is not listed in docs/API.md")
end
