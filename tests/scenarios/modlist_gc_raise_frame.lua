-- display: xvfb
-- also on: gcstress
-- A model's list built in the overlay's frame while the collector runs
-- finalizers that raise: the error ends in the bridge's protected call
-- (logged), the frame and the game go on, and the next change of the
-- model, with the finalizers gone, is reported whole.
local overlay = require "overlay"
local game = require "game"

local z = overlay.start()
game.record_lists(z)
host.frame(1)

local mods = {}
for i = 1, 100 do mods[i] = {"mod" .. i, i} end
local id = host.open_mod_screen{mods = mods, lastgood = 99}

game.finalizers_arm(z, [[error("boom in finalizer")]])
game.finalizers_on()
host.frame(1)
assert_contains(host.output(), "boom in finalizer", "the finalizer's error is logged")
assert_contains(host.output(), "GUIBridge_NotifyModList error", "by the bridge")

game.finalizers_off(z)
game.new_lists()
host.mod_click(id, 2)
host.frame(2)
local lists = game.new_lists()
assert_eq(#lists, 1, "the change reported once")
assert_contains(lists[1], "modlist[mod1@1=-1:/games/vexmoor2/mods/mod1_1, mod2@2=0:", "the model's list")
assert_contains(lists[1], "mod99@99=-1:/games/vexmoor2/mods/mod99_99, mod100@100=-1:missing] nil", "whole")
host.close_mod_screen(id)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil when it goes")
assert_eq(#host.dialogs(), 0, "no dialog")
