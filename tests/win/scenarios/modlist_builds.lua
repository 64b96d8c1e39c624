-- testhost: --profile --build @
-- each: 28000 29230 29231 33262 33872
-- The game's mod-selection models by build: from 33262 on the later
-- constructor (its table found by the class's type name, its stores made by
-- the module) and the destructor are hooked, the two earlier constructors
-- are not; 29230 and below hook both earlier constructors, 29231 only the
-- second. setActiveModList then writes the models' order numbers through
-- the game's own vectors and descriptions (the earlier or the later layout,
-- with the game's 64-byte hash maps), and a game's construction gives the
-- models up.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
local build = host.build()
local later, first = build >= 33262, build < 29231
assert_eq(host.redirected("ModDataProvider_VTable_Constructor_Summer"), later, "later constructor")
assert_eq(host.redirected("ModDataProvider_Constructor1"), not later and first, "first constructor")
assert_eq(host.redirected("ModDataProvider_Constructor2"), not later, "second constructor")
assert_eq(host.redirected("ModDataProvider_Destructor"), true, "destructor")
assert_eq(lib.dialogs_with("ModDataProvider"), 0, "no dialog about the models")
lib.record_lists(z)

local ctors = later and {3} or first and {1, 2} or {2}
local function orders(id) return table.concat(host.mod_orders(id), ",") end
local long = "a mod whose name lives on the heap"
-- descriptions, the script's list, the order numbers that result
local cases = {
  {"list order is active order", {{"a", 1}, {long, 2}, {"c", 3}}, {{"c", 3}, {"a", 1}, {long, 2}}, "1,2,0"},
  {"name with version", {{"a_2", -1}, {long .. "_7", -1}}, {{long, 7}, {"a", 2}}, "1,0"},
  {"version -1 matches any", {{"a", -1}}, {{"a", 2}}, "0"},
  {"other version", {{"a", 3}}, {{"a", 2}}, "-1"},
  {"empty list", {{"a", 1}, {"b", 1}}, {}, "-1,-1"},
}
local hookLine = {"UI::ModDataProvider::Construct_1: ", "UI::ModDataProvider::Construct_2: ",
                  "UI::ModDataProvider::Constructor (summer): "}
for _, ctor in ipairs(ctors) do
  for _, c in ipairs(cases) do
    local what = c[1] .. " (constructor " .. ctor .. ")"
    local id
    local out = host.stdout(function() id = host.open_mod_screen {mods = c[2], active = {0, 1, 2}, ctor = ctor} end)
    assert_eq(select(2, out:gsub("UI::ModDataProvider::Constr", "")), 1, what .. ": one constructor hook")
    assert(out:find(hookLine[ctor], 1, true), what .. ": the constructor's hook: " .. out)
    assert_eq(host.model_check(id), "ok", what .. ": the model as the game built it")
    assert_eq(z.canChangeActiveModList(), true, what .. ": tracked")
    assert_eq(z.setActiveModList(c[3]), 0, what .. ": result")
    assert_eq(orders(id), c[4], what)
    out = host.stdout(function() assert_eq(host.close_mod_screen(id), true, what .. ": the destructor's inner call") end)
    assert(out:find("UI::ModDataProvider::Deconstructor: ", 1, true), what .. ": the destructor's hook")
    assert_eq(z.canChangeActiveModList(), false, what .. ": untracked after closing")
    assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", what .. ": nil once none is tracked")
  end
end
if build == 29231 then
  -- the first constructor is not hooked there: its models are not tracked
  local id = host.open_mod_screen {mods = {{"a", 1}}, active = {0}, ctor = 1}
  assert_eq(z.canChangeActiveModList(), false, "first constructor's model untracked")
  assert_eq(z.setActiveModList({}), -1, "no model took the list")
  assert_eq(orders(id), "0", "its order numbers unchanged")
  host.close_mod_screen(id)
  lib.new_lists(z)
end

-- two models take one list; a wrong value is reported and skipped
local a = host.open_mod_screen {mods = {{"a", 1}, {"b", 1}}, active = {-1, -1}}
local b = host.open_mod_screen {mods = {{"b", 1}, {"c", 1}, {"a", 1}}, active = {0, 1, 2}}
local dialogs = #host.dialogs()
local out = host.stdout(function() assert_eq(z.setActiveModList({{"b", 1}, 5, {"a", 1}}), 0, "both models") end)
-- each changed model is dumped (later description layout only), read where it lies
local dump = "Name: c 1\nModDir: C:\\Games\\Vexmoor 2\\mods\\c_1\nStatus: %-1\n"
assert_eq(select(2, out:gsub(dump, "")), build >= 28962 and 1 or 0, "dump of the second model's second mod")
assert_eq(orders(a), "1,0", "first model")
assert_eq(orders(b), "0,-1,1", "second model")
assert_eq(lib.dialogs_with("Key 2 should be a table"), 2, "the value that is no table, once a model")
assert_eq(#host.dialogs(), dialogs + 2, "no other dialog")
assert_eq(host.close_mod_screen(a), true, "one closed")
assert_eq(#lib.new_lists(z), 0, "nothing while another is tracked")

-- a game's construction gives the tracked models up
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "load")
assert_eq(table.concat(lib.new_lists(z), "|"),
          "modlist[nil] nil|modlist[a@1=0:C:\\Games\\Vexmoor 2\\mods\\a_1] CGame", "nil, then the game's list")
assert_eq(z.canChangeActiveModList(), false, "no model after the construction")
assert_eq(z.setActiveModList({{"c", 1}}), -1, "no model took the list")
assert_eq(orders(b), "0,-1,1", "the given-up model unchanged")
host.close_mod_screen(b)
assert_eq(host.destroy_game(), true, "destroyed")
