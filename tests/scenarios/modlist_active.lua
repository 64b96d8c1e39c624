-- also on: gcstress
-- also on: testhost_static
-- setActiveModList and canChangeActiveModList on the host's mod-selection
-- models, in the description layout of the build (the later one by
-- default; tests/CMakeLists.txt runs it for the first one too): the
-- matching rules as a table of cases, wrong values skipped with a message,
-- models without order numbers, several models, and the models given up
-- when a game is constructed.
local game = require "game"
local z = game.start()

assert_eq(z.canChangeActiveModList(), false, "no model yet")
assert_eq(z.setActiveModList({{"a", 1}}), -1, "no model took the list")

local function orders(id) return table.concat(host.mod_orders(id), ",") end

-- descriptions, the script's list, the order numbers that result
local cases = {
  {"empty list: all inactive", {{"a", 1}, {"b", 2}}, {}, "-1,-1"},
  {"list order is active order", {{"a", 1}, {"b", 2}, {"c", 3}}, {{"c", 3}, {"a", 1}}, "1,-1,0"},
  {"version -1 matches any version", {{"a", -1}}, {{"a", 2}}, "0"},
  {"name with version", {{"a_2", -1}}, {{"a", 2}}, "0"},
  {"other version", {{"a", 3}}, {{"a", 2}}, "-1"},
  {"version -1 in the list", {{"a", -1}, {"a", 5}}, {{"a", -1}}, "0,-1"},
  {"name with version -1", {{"a_-1", -1}}, {{"a", -1}}, "0"},
  {"duplicate, one description", {{"a", 1}, {"b", 1}}, {{"a", 1}, {"a", 1}, {"b", 1}}, "0,1"},
  {"duplicate, two descriptions", {{"a", 1}, {"a", -1}}, {{"a", 1}, {"a", 1}}, "0,1"},
  {"names not present", {{"a", 1}}, {{"x", 1}, {"a", 1}, {"y", 2}}, "0"},
  {"hole ends the list", {{"a", 1}, {"c", 1}}, {[1] = {"a", 1}, [3] = {"c", 1}}, "0,-1"},
  {"fractional version", {{"a", 2}}, {{"a", 2.0}}, "0"},
  {"numeric string is no version", {{"a", 1}}, {{"a", "1"}}, "-1"},
  {"number is no name", {{"1", 1}}, {{1, 1}}, "-1"},
}
for _, c in ipairs(cases) do
  local id = host.open_mod_screen{mods = c[2], active = {0, 1, 2, 3}}
  assert_eq(z.canChangeActiveModList(), true, c[1] .. ": tracked")
  assert_eq(z.setActiveModList(c[3]), 0, c[1] .. ": result")
  assert_eq(orders(id), c[4], c[1])
  host.close_mod_screen(id)
  assert_eq(z.canChangeActiveModList(), false, c[1] .. ": untracked after closing")
  local ok, err = pcall(host.mod_orders, id)
  assert(not ok and err:find("no such mod-selection model", 1, true), c[1] .. ": orders of a closed screen: " .. tostring(err))
end

-- wrong values: each reported, the others applied
local id = host.open_mod_screen{mods = {{"a", 1}, {"b", 1}, {"c", 1}}}
local dialogs = #host.dialogs()
local missing = game.dialogs_with("Missing name and/or version")
assert_eq(z.setActiveModList({{"a", 1}, 5, {"b"}, {"c", 1}}), 0, "applied despite wrong values")
assert_eq(orders(id), "0,-1,1", "a and c active")
assert_eq(game.dialogs_with("Key 2 should be a table"), 1, "the value that is no table")
assert_eq(game.dialogs_with("Missing name and/or version"), missing + 1, "the table without a version")
assert_eq(#host.dialogs(), dialogs + 2, "one dialog each")
-- the stack is as it was: a call from a coroutine and many calls in a row
local co = coroutine.wrap(function() return z.setActiveModList({{"b", 1}}) end)
assert_eq(co(), 0, "from a coroutine")
local fromFinalizer
setmetatable({}, {__gc = function() fromFinalizer = z.setActiveModList({{"c", 1}}) end})
collectgarbage()
assert_eq(fromFinalizer, 0, "from a finalizer")
assert_eq(orders(id), "-1,-1,0", "the finalizer's list applied")
-- raw access: a metatable on the list is not consulted
assert_eq(z.setActiveModList(setmetatable({}, {__index = function() return {"a", 1} end})), 0, "proxy list")
assert_eq(orders(id), "-1,-1,-1", "an empty list to raw access")
for _ = 1, 1000 do z.setActiveModList({{"b", 1}, {"a", 1}}) end
assert_eq(orders(id), "1,0,-1", "after many calls")
assert_eq(select("#", z.setActiveModList({})), 1, "one result")
local ok, err = pcall(z.setActiveModList, "no table")
assert_eq(ok, false, "an argument error")
assert_contains(err, "please pass a table", "its message")

-- a second model takes the list too (built by the host's second constructor
-- where it has one); one without order numbers stops the walk
local id2 = host.open_mod_screen{mods = {{"c", 1}, {"a", 1}}, ctor = host.options().build <= 33171 and 2 or 1}
assert_eq(z.setActiveModList({{"a", 1}}), 0, "both took it")
assert_eq(orders(id) .. "|" .. orders(id2), "0,-1,-1|-1,0", "both models changed")
local bare = host.open_mod_screen{mods = {{"a", 1}}, no_orders = true}
assert_eq(z.setActiveModList({{"a", 1}}), -1, "a model without order numbers")
host.close_mod_screen(bare, 0)

-- closing one of two models sends nothing; the last one sends nil
game.record_lists(z)
host.close_mod_screen(id2)
assert_eq(#game.new_lists(), 0, "one model left: nothing sent")
assert_eq(z.canChangeActiveModList(), true, "still one model")

-- a game construction gives the models up: nil, then the game's list
assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load")
local lists = game.new_lists()
assert_eq(#lists, 2, "two calls")
assert_eq(lists[1], "modlist[nil] nil", "nil for the models given up")
assert_contains(lists[2], "] CGame", "then the game's list")
assert_eq(z.canChangeActiveModList(), false, "no model after the construction")
assert_eq(z.setActiveModList({{"a", 1}}), -1, "the given-up model is not changed")
assert_eq(orders(id), "0,-1,-1", "its order numbers kept")
-- its destruction later: the registry is empty, so nil
host.close_mod_screen(id)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil on an unknown model into an empty registry")
assert_eq(host.destroy_game(), true, "destroy")

-- without a repository the construction reports nothing and keeps the models
local kept = host.open_mod_screen{mods = {{"a", 1}}}
game.new_lists()
host.set_profile(false)
assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load without a profile")
assert_eq(#game.new_lists(), 0, "no list without a repository")
assert_eq(z.canChangeActiveModList(), true, "the model stays tracked")
assert_eq(game.listed(z, "Zelvix Game Env"), 1, "the game state is still made")
host.set_profile(true)
assert_eq(host.destroy_game(), true, "destroy")
host.close_mod_screen(kept)
