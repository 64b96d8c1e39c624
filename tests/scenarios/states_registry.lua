-- also on: gcstress
-- also on: testhost_static
-- The state registry as scripts see it: names, getAll, rename, runString
-- with its results going to the target's debugPrint, lookups by name, and
-- the module table's __gc dropping a closed state.
local startup = require "startup"
local z = startup.expect_loads()
local LS = z.LuaStates
for _, f in ipairs({"getAll", "rename", "runString"}) do
  assert_eq(type(LS[f]), "function", "LuaStates." .. f)
end
assert_eq(z.renameLuaState, LS.rename, "renameLuaState is LuaStates.rename")

local function id_of(addr) return string.format("%.0f", addr) end
local function name_of(addr)
  local hex = "0x" .. string.format("%x", addr)
  return string.rep("0", 16 - #hex) .. hex
end
local function entries()
  local all = LS.getAll()
  local by_id = {}
  for i, e in ipairs(all) do
    assert_eq(type(e.id), "string", "id of entry " .. i)
    assert(e.id:match("^%d+$"), "id is not a decimal number: " .. e.id)
    by_id[e.id] = e.name
  end
  return all, by_id
end
local function output_since(mark) return host.output():sub(mark + 1) end

-- a registered host state is named after its address
local me = host.state_address()
local _, by_id = entries()
assert_eq(by_id[id_of(me)], name_of(me), "name of the scenario state")
assert_eq(#name_of(me), 16, "name length")

-- a second and a third state, each loading the module
local s2, s3 = host.newstate(), host.newstate()
for _, s in ipairs({s2, s3}) do
  assert_eq(s:run('return type(require "Zelvix2Native")'), "table", "require in a further state")
end
local all
all, by_id = entries()
assert_eq(#all, 3, "states in getAll")
for i = 2, #all do
  assert(tonumber(all[i - 1].id) < tonumber(all[i].id), "getAll not ordered by address at " .. i)
end
assert_eq(by_id[id_of(s2:address())], name_of(s2:address()), "name of the second state")

-- rename names only the calling state
z.renameLuaState("main")
s2:run('require("Zelvix2Native").LuaStates.rename("second")')
_, by_id = entries()
assert_eq(by_id[id_of(me)], "main", "renamed scenario state")
assert_eq(by_id[id_of(s2:address())], "second", "renamed second state")
assert_eq(by_id[id_of(s3:address())], name_of(s3:address()), "third state keeps its name")
assert_eq(select("#", z.renameLuaState("main")), 0, "rename results")
local ok, msg = pcall(z.renameLuaState, {})
assert_eq(ok, false, "rename with a table")
assert_contains(msg, "bad argument #1", "rename with a table")

-- runString: results go to the target's debugPrint, nothing comes back
host.install_debugprint()
local mark = #host.output()
assert_eq(select("#", LS.runString("main", "return 1, 'a\\0b', true")), 0, "runString results")
local prints = host.debugprints()
assert_eq(#prints, 1, "debugPrint calls")
assert_eq(prints[1].state, me, "debugPrint ran in")
assert_eq(prints[1].n, 3, "debugPrint arguments")
assert_eq(prints[1][1], "1", "first result")
assert_eq(prints[1][2], "a\0b", "second result keeps its zero byte")
assert_eq(prints[1][3], "true", "third result")
local out = output_since(mark)
assert_contains(out, "Return values 3  stackidx(start) = ", "runString report")
assert_contains(out, " Stack size: ", "stack dump")
assert_contains(out, ": string a", "stack dump of the string")
assert_contains(out, ": bool true\n\n\nCurrent stackidx ", "stack dump of the boolean, then two empty lines")
assert_contains(out, "Current stackidx ", "runString report")

-- no results: no debugPrint call
mark = #host.output()
LS.runString("main", "return")
assert_contains(output_since(mark), "Return values 0  stackidx(start) = ", "report without results")
assert_eq(#host.debugprints(), 1, "debugPrint calls after a chunk without results")

-- code that does not compile writes nothing; code that fails is reported
mark = #host.output()
LS.runString("main", "return +")
assert_eq(output_since(mark), "", "output of a chunk that does not compile")
LS.runString("second", "error('boom in second')")
out = output_since(mark)
assert_contains(out, "LUAObject::runString<second>(error('boom in second')) (error): \n", "error report")
assert_contains(out, "boom in second", "error text")
assert_contains(out, "stack traceback:", "traceback")

-- a target without debugPrint: the failed call is reported, nothing else
mark = #host.output()
LS.runString("second", "shared = 42 return shared")
assert_contains(output_since(mark), "attempt to call a nil value", "missing debugPrint")
assert_eq(s2:run("return shared"), 42, "the code ran in the second state")

-- unknown names, wrong arguments
mark = #host.output()
LS.runString("nobody", "return 1")
assert_eq(output_since(mark), "State not found: nobody\n", "unknown target")
ok, msg = pcall(LS.runString, "main")
assert_eq(ok, false, "runString without code")
assert_contains(msg, "bad argument #2", "runString without code")

-- a name that two states share: the lower address runs the code
s3:run('require("Zelvix2Native").renameLuaState("second")')
LS.runString("second", "whoami = 'here'")
local lower, higher = s2, s3
if s3:address() < s2:address() then lower, higher = s3, s2 end
assert_eq(lower:run("return whoami"), "here", "state with the lower address")
assert_eq(higher:run("return whoami"), nil, "state with the higher address")

-- closing a state drops its entry through the module table's __gc
local s3_address = s3:address()
s3:close()
all, by_id = entries()
assert_eq(#all, 2, "states after closing one")
assert_eq(by_id[id_of(s3_address)], nil, "closed state's entry")

-- a state that loads the module twice keeps one entry, which goes with the
-- last of its module tables and not before: collected one after the other,
-- or both at once, or with the state that still holds both
local function load_twice(s)
  s:run([[
    local z = require "Zelvix2Native"
    local again = package.loadlib(package.searchpath("Zelvix2Native", package.cpath), "luaopen_Zelvix2Native")()
    assert(type(again) == "table" and again ~= z)
    first, keep, rename = z, again, again.renameLuaState
    package.loaded.Zelvix2Native = nil
  ]])
end
for _, case in ipairs({
  {what = "the first table collected, then the other", drop = {"first = nil", "keep = nil"}},
  {what = "the second table collected, then the first", drop = {"keep = nil", "first = nil"}},
  {what = "both tables collected together", drop = {"first, keep = nil"}},
}) do
  local ids_before = #LS.getAll()
  load_twice(s2)
  assert_eq(#LS.getAll(), ids_before, "entries after a second load, " .. case.what)
  _, by_id = entries()
  assert_eq(by_id[id_of(s2:address())], "second", "the second load keeps the name, " .. case.what)
  for i, drop in ipairs(case.drop) do
    s2:run(drop .. " collectgarbage() collectgarbage()")
    _, by_id = entries()
    if i < #case.drop then
      assert_eq(by_id[id_of(s2:address())], "second", "entry while a module table lives, " .. case.what)
      mark = #host.output()
      LS.runString("second", "reached = (reached or 0) + 1")
      assert_eq(output_since(mark), "Return values 0  stackidx(start) = 0\n", "runString while a module table lives, " .. case.what)
      s2:run("(first or keep).renameLuaState('again')")
      _, by_id = entries()
      assert_eq(by_id[id_of(s2:address())], "again", "rename through the table left, " .. case.what)
      s2:run("(first or keep).renameLuaState('second')")
    end
  end
  assert_eq(by_id[id_of(s2:address())], nil, "entry after the last table was collected, " .. case.what)
  assert_eq(#LS.getAll(), ids_before - 1, "entries after the last table was collected, " .. case.what)
  -- a module function kept past its tables finds no object
  s2:run("rename('again')")
  assert_eq(#LS.getAll(), ids_before - 1, "entries after a rename through a kept function, " .. case.what)
  -- loaded once more, as a state that never had it
  s2:run('require("Zelvix2Native").renameLuaState("second")')
end
assert_eq(s2:run("return reached"), 2, "code run while one module table lived")
load_twice(s2)
s2:close()
assert_eq(#LS.getAll(), 1, "states at the end")

-- a state whose module table runs no __gc still drops its entry when it
-- closes
for _, undo in ipairs({"setmetatable(z, nil)", "getmetatable(z).__gc = nil"}) do
  local s4 = host.newstate()
  s4:run('z = require "Zelvix2Native" ' .. undo .. ' z.renameLuaState("no finaliser")')
  _, by_id = entries()
  assert_eq(by_id[id_of(s4:address())], "no finaliser", "entry before the close, " .. undo)
  s4:close()
  assert_eq(#LS.getAll(), 1, "states after the close, " .. undo)
end

-- the target's debugPrint runs with the throw routine as the caller has it:
-- the host's, through which an error of the module's interpreter there goes
local hooks = require "zelvix_testhooks"
local printer = host.newstate()
printer:run([[
  local hooks = require "zelvix_testhooks"
  require("Zelvix2Native").renameLuaState("printer")
  function debugPrint(v)
    switch = hooks.throw_switch()
    if v == "fail" then local t = nil return t.x end
  end
]])
LS.runString("printer", "return 1")
assert_eq(printer:run("return switch"), host.throwfn(), "throw routine in debugPrint")
mark = #host.output()
LS.runString("printer", "return 'fail'")
assert_contains(output_since(mark), "attempt to index local 't'", "error of debugPrint")
assert_eq(hooks.throw_switch(), host.throwfn(), "throw routine after debugPrint")
printer:close()
assert_eq(#host.dialogs(), 0, "dialogs")
