-- display: xvfb
-- also on: gcstress
-- also on: testhost_static
-- A load whose host constructor throws leaves the scripts told the truth:
-- the game's list went out before the constructor ran, so nil follows it;
-- the mod screens given up for that game are tracked again and reported
-- in the next frame (a screen destroyed meanwhile stays gone). A later
-- load that succeeds gives them up for good. A callback that raises while
-- the exception passes changes none of it. A mod screen whose constructor
-- throws once the module has seen it is never tracked.
local overlay = require "overlay"
local game = require "game"

local z = overlay.start()
game.record_lists(z)
host.frame(1)
game.new_lists()
local function orders(id) return table.concat(host.mod_orders(id), ",") end
local GAME_LIST = "modlist[a@1=0:/games/vexmoor2/mods/a_1] CGame"

-- no mod screen: the game's list, then nil
local ok, err = host.load_game{mods = {{"a", 1}}, fail = true}
assert_eq(ok, false, "the load fails")
assert_eq(err, "the save game could not be read", "with the host's exception")
assert_eq(table.concat(game.new_lists(), "|"), GAME_LIST .. "|modlist[nil] nil", "the game's list, then nil")
assert_eq(z.canChangeActiveModList(), false, "no model")
assert_eq(game.listed(z, "Zelvix Game Env"), 0, "no game state")

-- an open mod screen: given up for the load, tracked again after it failed
local id = host.open_mod_screen{mods = {{"a", 1}, {"b", 2}}, active = {0, -1}}
host.frame(1)
assert_eq(#game.new_lists(), 1, "the screen reported")
ok = host.load_game{mods = {{"a", 1}}, fail = true}
assert_eq(ok, false, "the load fails")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil|" .. GAME_LIST .. "|modlist[nil] nil",
          "nil for the screen, the game's list, nil for the failed game")
assert_eq(z.canChangeActiveModList(), true, "the screen is tracked again")
assert_eq(z.setActiveModList({{"b", 2}}), 0, "and takes a list")
assert_eq(orders(id), "-1,0", "its order numbers")
host.frame(1)
assert_eq(table.concat(game.new_lists(), "|"),
          "modlist[a@1=-1:/games/vexmoor2/mods/a_1, b@2=0:/games/vexmoor2/mods/b_2] nil", "reported again")
host.frame(2)
assert_eq(#game.new_lists(), 0, "then only on changes")

-- the screen destroyed while the game is built (here by the callback that
-- receives the game's list): the failed load does not bring it back
local hooks_path = host.options().cpath:gsub("%?", "zelvix_overlayhooks")
game.in_main(z, string.format([[
  H = H or package.loadlib(%q, "luaopen_zelvix_overlayhooks")()
  local record = debug.getregistry()._ZELVIX_MODLISTFN
  Z.setModListCallbackFn(function(list, from)
    record(list, from)
    if from == "CGame" then H.destroy_model(%.0f) end
  end)
]], hooks_path, id))
ok = host.load_game{mods = {{"a", 1}}, fail = true}
assert_eq(ok, false, "the load fails")
assert_eq(table.concat(game.new_lists(), "|"),
          "modlist[nil] nil|" .. GAME_LIST .. "|modlist[nil] nil|modlist[nil] nil",
          "nil for the screen, the game's list, nil for the destroyed screen, nil for the failed game")
assert_eq(z.canChangeActiveModList(), false, "the destroyed screen is not tracked")
assert_eq(z.setActiveModList({{"a", 1}}), -1, "no model takes a list")
host.frame(2)
assert_eq(#game.new_lists(), 0, "nothing reported")
game.record_lists(z)

-- a load that succeeds gives the screens up for good
local kept = host.open_mod_screen{mods = {{"c", 3}}, active = {0}}
host.frame(1)
game.new_lists()
assert_eq(host.load_game{mods = {{"a", 1}}}, true, "a load that succeeds")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil|" .. GAME_LIST, "nil, then the game's list")
assert_eq(z.canChangeActiveModList(), false, "the screen given up")
host.frame(2)
assert_eq(#game.new_lists(), 0, "and not reported")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil for the game")
host.close_mod_screen(kept)
game.new_lists()

-- a mod screen whose constructor throws after the module's hook: the host
-- frees it without its destructor, alone or beside a screen that stays
local function failing_screen(ctor, tracked)
  local ok, err = host.open_mod_screen{mods = {{"a", 1}, {"b", 2}}, active = {0, 1}, ctor = ctor, fail = true}
  assert_eq(ok, false, "the screen is not built")
  assert_eq(err, "the mod screen could not be built", "with the host's exception")
  assert_eq(z.canChangeActiveModList(), tracked, "only a screen that was built is tracked")
  assert_eq(z.setActiveModList({{"b", 2}}), tracked and 0 or -1, "only it takes a list")
  host.frame(2)
end
for ctor = 1, 2 do failing_screen(ctor, false) end
assert_eq(#game.new_lists(), 0, "nothing reported")
kept = host.open_mod_screen{mods = {{"c", 3}, {"b", 2}}, active = {0, -1}}
for ctor = 1, 2 do failing_screen(ctor, true) end
assert_eq(orders(kept), "-1,0", "the screen that stays took the list")
assert_eq(table.concat(game.new_lists(), "|"),
          "modlist[c@3=-1:/games/vexmoor2/mods/c_3, b@2=0:/games/vexmoor2/mods/b_2] nil", "and only it is reported")
host.close_mod_screen(kept)
assert_eq(#host.dialogs(), 0, "no dialog")

-- a callback that raises, also while the host's exception unwinds the
-- hook: its error stays in the callback's state, the lock is released
game.in_main(z, [[
  Z.setModListCallbackFn(function(list, from)
    Z.shareddata.set("raised", (Z.shareddata.get("raised") or 0) + 1)
    error("callback boom")
  end)
]])
assert_eq(host.load_game{mods = {{"a", 1}}, fail = true}, false, "the load fails")
assert_eq(z.shareddata.get("raised"), 2, "the game's list and nil reached the callback")
assert_eq(host.load_game{mods = {{"a", 1}}}, true, "the next load takes the lock")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(z.shareddata.get("raised"), 4, "its list and nil reached the callback")
