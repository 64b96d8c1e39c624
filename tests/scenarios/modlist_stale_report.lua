-- display: xvfb
-- also on: gcstress
-- Two models changed in one frame, and the callback of the first report
-- destroys the other one (as the host's UI thread does when its screen
-- closes): the other model's report, noted before, no longer applies and
-- goes out not at all - no nil while a model is still tracked, nothing
-- read from the one that is gone.
local overlay = require "overlay"
local game = require "game"

local z = overlay.start()
-- the test helper after the module has started (see lib/overlay.lua)
local testhooks = require "zelvix_testhooks"
game.record_lists(z)
host.frame(1)

local ids = {a = host.open_mod_screen{mods = {{"a", 1}}, active = {0}},
             b = host.open_mod_screen{mods = {{"b", 1}}, active = {0}}}
game.new_lists()
game.in_main(z, string.format([[
  H = H or package.loadlib(%q, "luaopen_zelvix_overlayhooks")()
  local record = debug.getregistry()._ZELVIX_MODLISTFN
  local ids = {a = %.0f, b = %.0f}
  Z.setModListCallbackFn(function(list, from)
    record(list, from)
    if list and list[1] and not DESTROYED then
      DESTROYED = list[1].id == "a" and "b" or "a"
      H.destroy_model(ids[DESTROYED])
    end
  end)
]], host.options().cpath:gsub("%?", "zelvix_overlayhooks"), ids.a, ids.b))
host.frame(1)
local lists = game.new_lists()
assert_eq(table.concat(lists, "|"):match("^modlist%[%a@1=0:[^%]]*%] nil$") ~= nil, true,
          "one report, of the model that lives: " .. table.concat(lists, "|"))
local gone = testhooks.run_in("Zelvix Main LUA", "return DESTROYED")
local kept = gone == "a" and "b" or "a"
assert_contains(lists[1], "modlist[" .. kept .. "@1=0:", "the model that lives")
assert_eq(z.canChangeActiveModList(), true, "it is still tracked")
host.frame(2)
assert_eq(#game.new_lists(), 0, "nothing later either")
host.close_mod_screen(ids[kept])
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil when the last model goes")
