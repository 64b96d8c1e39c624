-- The API reference (docs/API.md) against the module table: every name in
-- its table of names exists with the kind given (or is absent when only the
-- Windows build has it), and every name the module table holds is listed
-- there, so that the reference and the code cannot drift apart.
local root = assert(host.options().script:match("^(.*)/tests/scenarios/[^/]*$"), "run this scenario by its path")

local function readNames(path)
  local f = assert(io.open(path, "r"))
  local text = f:read("*a")
  f:close()
  local block = assert(text:match("<!%-%- names:begin %-%->\n(.-)<!%-%- names:end %-%->"), "marker comments in " .. path)
  local rows, seen = {}, {}
  for line in block:gmatch("[^\n]+") do
    if not line:match("^| Name |") and not line:match("^|%-%-%-") then
      local name, kind, builds = line:match("^| `([^`]+)` | (%a+) | ([^|]-) |")
      assert(name, "a row of the table of names that does not read as | `name` | kind | builds |: " .. line)
      assert(kind == "function" or kind == "table", "kind of " .. name .. ": " .. kind)
      assert(builds == "Linux, Windows" or builds == "Windows", "builds of " .. name .. ": " .. builds)
      assert(not seen[name], name .. " listed twice")
      seen[name] = true
      rows[#rows + 1] = {name = name, kind = kind, linux = builds:find("Linux", 1, true) ~= nil}
    end
  end
  return rows, seen
end

local rows, listed = readNames(root .. "/docs/API.md")
assert(#rows > 60, "the table of names is there")

local z = assert(require "Zelvix2Native", "the module did not load")
local bindings = z.getGUIBindings()
assert_eq(type(bindings), "table", "getGUIBindings()")
local haveBindings = next(bindings) ~= nil
if not haveBindings then print("api_reference: getGUIBindings() is empty, its names are not checked") end

-- The value a reference name stands for: "a.b" is z.a.b, "getGUIBindings().x" a field of the binding table.
local function resolve(name)
  local value, rest = z, name
  local tail = name:match("^getGUIBindings%(%)%.(.*)$")
  if tail then value, rest = bindings, tail end
  for part in rest:gmatch("[^.]+") do
    if type(value) ~= "table" then return nil end
    value = value[part]
  end
  return value
end

-- every listed name, with its kind
local checked = 0
for _, row in ipairs(rows) do
  local isBinding = row.name:find("^getGUIBindings%(%)%.") ~= nil
  if not isBinding or haveBindings then
    local value = resolve(row.name)
    if row.linux then
      assert_eq(type(value), row.kind, row.name)
    else
      assert_eq(value, nil, row.name .. " (Windows only)")
    end
    checked = checked + 1
  end
end

-- every name the module gives, listed
local function allListed(tbl, prefix)
  for key, value in pairs(tbl) do
    local name = prefix .. tostring(key)
    assert(listed[name], name .. " is in the module table but not in the reference")
    -- the constant tables' entries are listed by name in the text, not in the table
    if type(value) == "table" and name ~= "getGUIBindings().constant" then
      allListed(value, name .. ".")
    elseif type(value) == "table" then
      for sub in pairs(value) do assert(listed[name .. "." .. sub], name .. "." .. sub .. " not in the reference") end
    end
  end
end
allListed(z, "")
if haveBindings then allListed(bindings, "getGUIBindings().") end

print("api_reference: " .. checked .. " names checked")
