-- testhost: --profile --build @
-- each: 28000 33872
-- labels: threads
-- A mod screen is known to the module from inside the game's constructor,
-- before the game has set the model's descriptions and order numbers (their
-- words still hold what the memory held before). A script on another thread
-- that sets the active mods or asks for them in that instant finds no list
-- to change and touches nothing; once built, the model takes lists as any.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
local ctors = host.build() >= 33262 and {3} or {1, 2}

local DURING = [[
  local z = require "Zelvix2Native"
  local got = z.setActiveModList({{"b", 2}, {"a", 1}})
  assert(got == -1, "a list taken by a model being built: " .. tostring(got))
  assert(z.canChangeActiveModList() == true, "the model is not known")
]]
for _, ctor in ipairs(ctors) do
  local what = "constructor " .. ctor
  local id, during = host.open_mod_screen {mods = {{"a", 1}, {"b", 2}}, active = {0, -1}, ctor = ctor,
                                           while_built = DURING}
  assert_eq(during, "ok", what .. ": the other thread while the model is built")
  assert_eq(host.model_check(id), "ok", what .. ": the model as the host built it")
  assert_eq(table.concat(host.mod_orders(id), ","), "0,-1", what .. ": its order numbers untouched")
  assert_eq(z.setActiveModList({{"b", 2}, {"a", 1}}), 0, what .. ": built, it takes a list")
  assert_eq(table.concat(host.mod_orders(id), ","), "1,0", what .. ": the list's order numbers")
  assert_eq(host.close_mod_screen(id), true, what .. ": closed")
  assert_eq(z.canChangeActiveModList(), false, what .. ": no model left")
end
