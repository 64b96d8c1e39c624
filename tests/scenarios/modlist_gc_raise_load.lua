-- also on: gcstress
-- The game's list built while the collector runs finalizers that raise:
-- building the callback's arguments allocates in the main state, and an
-- error there ends in the bridge's protected call (logged with its
-- traceback), not in the interpreter's panic. The next load, with the
-- finalizers gone, reports the game's list again.
local game = require "game"
local z = game.start()
game.record_lists(z)

local mods = {}
for i = 1, 100 do mods[i] = {"mod" .. i, i} end

-- a full collection at every check, and finalizers that raise and re-arm
-- themselves, so that one fires at each allocation of the report
game.finalizers_arm(z, [[error("boom in finalizer")]])
game.finalizers_on()
assert_eq(host.load_game{mods = mods}, true, "the load goes on")
assert_contains(host.output(), "boom in finalizer", "the finalizer's error is logged")
assert_contains(host.output(), "GUIBridge_NotifyModList error", "by the bridge")
assert_eq(game.listed(z, "Zelvix Game Env"), 1, "the game state is made")
assert_eq(host.destroy_game(), true, "destroyed")

game.finalizers_off(z)
game.new_lists()
assert_eq(host.load_game{mods = mods}, true, "a load without the finalizers")
local lists = game.new_lists()
assert_eq(#lists, 1, "one report")
assert_contains(lists[1], "modlist[mod1@1=0:/games/vexmoor2/mods/mod1_1, ", "the game's list")
assert_contains(lists[1], "mod100@100=99:/games/vexmoor2/mods/mod100_100] CGame", "whole, and tagged")
assert_eq(host.destroy_game(), true, "destroyed again")
assert_eq(#host.dialogs(), 0, "no dialog")
