-- display: xvfb
-- also on: gcstress
-- The per-frame check of the host's mod-selection models: a newly tracked
-- model is reported in the next frame (also when its order numbers are all
-- zero), then only when its active mods change: a click of the player, a
-- list a script set; each change once, in the next frame. Missing mods,
-- a model without order numbers, and the callback answering with
-- setActiveModList.
local overlay = require "overlay"
local game = require "game"

local z = overlay.start()
game.record_lists(z)
host.frame(1)
game.new_lists()

-- one mod, active at position 0: its order bytes are all zero
local single = host.open_mod_screen{mods = {{"solo", 1}}, active = {0}}
host.frame(1)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[solo@1=0:/games/vexmoor2/mods/solo_1] nil",
          "reported on its first check")
host.frame(3)
assert_eq(#game.new_lists(), 0, "not again without a change")
host.close_mod_screen(single)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil when it goes")

-- three installed mods and one missing
local id = host.open_mod_screen{mods = {{"a", 1}, {"b_2", -1}, {"c", 3}, {"gone", 4}}, active = {-1, -1, -1, -1},
                                lastgood = 3}
assert_eq(#game.new_lists(), 0, "nothing before the frame")
host.frame(1)
assert_eq(table.concat(game.new_lists(), "|"),
          "modlist[a@1=-1:/games/vexmoor2/mods/a_1, b_2@-1=-1:/games/vexmoor2/mods/b_2_-1, " ..
          "c@3=-1:/games/vexmoor2/mods/c_3, gone@4=-1:missing] nil", "the model's list, the missing mod marked")
host.frame(2)
assert_eq(#game.new_lists(), 0, "unchanged")

-- the player's click: once, in the next frame
host.mod_click(id, 3)
assert_eq(#game.new_lists(), 0, "not before the frame")
host.frame(1)
local lists = game.new_lists()
assert_eq(#lists, 1, "one report")
assert_contains(lists[1], "c@3=0:", "c active at 0")
host.frame(2)
assert_eq(#game.new_lists(), 0, "once only")

-- a script's list: reported back in the next frame
assert_eq(z.setActiveModList({{"b", 2}, {"a", 1}}), 0, "set")
host.frame(1)
lists = game.new_lists()
assert_eq(#lists, 1, "one report of the script's change")
assert_contains(lists[1], "a@1=1:", "a second")
assert_contains(lists[1], "b_2@-1=0:", "b first")
assert_contains(lists[1], "c@3=-1:", "c inactive")

-- a callback that answers with setActiveModList: its change comes back in
-- the following frame, and then the lists agree
game.in_main(z, [[
  Z.setModListCallbackFn(function(list)
    print("modlist[answer]")
    if list and list[1] and list[1].state ~= 0 then Z.setActiveModList({{"a", 1}}) end
  end)
]])
host.mod_click(id, 1)
host.frame(1)
assert_eq(#game.new_lists(), 1, "the click reported, answered")
assert_eq(table.concat(host.mod_orders(id), ","), "0,-1,-1,-1", "the answer applied")
host.frame(1)
assert_eq(#game.new_lists(), 1, "the answer reported in the next frame")
host.frame(2)
assert_eq(#game.new_lists(), 0, "then quiet")
game.record_lists(z)

-- a model without order numbers is never reported
local bare = host.open_mod_screen{mods = {{"x", 1}}, no_orders = true}
host.frame(2)
assert_eq(#game.new_lists(), 0, "nothing for a model without order numbers")
host.close_mod_screen(bare)
assert_eq(#game.new_lists(), 0, "one model left")

-- a model built again in the same memory stays one entry with its
-- checksum: the same order numbers are not reported again
local again = host.open_mod_screen{mods = {{"r", 1}}}
host.frame(1)
assert_eq(#game.new_lists(), 1, "reported once")
host.rebuild_mod_screen(again, {mods = {{"r", 1}}})
host.frame(2)
assert_eq(#game.new_lists(), 0, "the same pointer, the same list: nothing new")
host.close_mod_screen(again)
assert_eq(#game.new_lists(), 0, "the first model is still tracked")

-- many new models in one frame: sixteen a frame, the rest in the next
local many = {}
for i = 1, 17 do many[i] = host.open_mod_screen{mods = {{"m" .. i, i}}} end
host.frame(1)
assert_eq(#game.new_lists(), 16, "sixteen in the first frame")
host.frame(1)
assert_eq(#game.new_lists(), 1, "the last one in the next")
host.frame(1)
assert_eq(#game.new_lists(), 0, "then none")
for i = 1, 17 do host.close_mod_screen(many[i]) end
assert_eq(#game.new_lists(), 0, "the first model is still tracked")

-- a model with no installed mod gives an empty table
local none = host.open_mod_screen{mods = {{"x", 1}}, active = {-1}, lastgood = 0}
host.frame(1)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[] nil", "empty list")
host.close_mod_screen(none, 0)
host.close_mod_screen(id)
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil when the last model goes")
host.frame(2)
assert_eq(#game.new_lists(), 0, "nothing while no model is tracked")
assert_eq(#host.dialogs(), 0, "no dialog")
