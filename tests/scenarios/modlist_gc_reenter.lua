-- display: xvfb
-- also on: gcstress
-- Finalizers that call the mod-list functions back while the overlay's
-- frame builds a model's list (each allocation of the report runs them, on
-- the render thread): canChangeActiveModList and setActiveModList answer
-- there as anywhere else, and the report goes out whole.
local overlay = require "overlay"
local game = require "game"

local z = overlay.start()
-- the test helper after the module has started (see lib/overlay.lua)
local testhooks = require "zelvix_testhooks"
game.record_lists(z)
host.frame(1)

local mods, active = {}, {}
for i = 1, 10 do mods[i], active[i] = {"mod" .. i, i}, -1 end
active[1] = 0
local id = host.open_mod_screen{mods = mods, active = active}
game.new_lists()

game.finalizers_arm(z, [[
  CALLS = (CALLS or 0) + 1
  CAN = Z.canChangeActiveModList()
  SET = Z.setActiveModList({{"mod1", 1}})
]])
game.finalizers_on()
host.frame(1)
game.finalizers_off(z)
local lists = game.new_lists()
assert_eq(#lists, 1, "the model reported once")
assert_contains(lists[1], "modlist[mod1@1=0:/games/vexmoor2/mods/mod1_1, mod2@2=-1:", "its list")
assert_contains(lists[1], "mod10@10=-1:/games/vexmoor2/mods/mod10_10] nil", "whole")
local calls, can, set = testhooks.run_in("Zelvix Main LUA", "return CALLS, CAN, SET")
assert_eq(calls > 100, true, "the finalizers ran while the list was built")
assert_eq(can, true, "canChangeActiveModList from a finalizer")
assert_eq(set, 0, "setActiveModList from a finalizer")
assert_eq(table.concat(host.mod_orders(id), ",", 1, 3), "0,-1,-1", "the model's order numbers")
host.frame(2)
assert_eq(#game.new_lists(), 0, "nothing changed since")
host.close_mod_screen(id)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil when it goes")
