-- testhost: --profile --build @
-- each: 28000 29000 33872
-- display: xvfb
-- A load whose host constructor throws the game's own exception (of the
-- game's compiler, which passes the module's frames without running their
-- destructors) leaves the game-object lock free and the scripts told what
-- they are told on Linux: the game's list went out before the constructor
-- ran, so nil follows it, and the mod screens given up for that game are
-- tracked again and reported in the next frame. A later load that succeeds
-- gives them up for good. A callback that raises while the exception
-- passes changes none of it. A mod screen whose constructor throws once
-- the module has seen it is never tracked.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local GAME = "Zelvix Game Env"
local GAME_LIST = "modlist[a@1=0:C:\\Games\\Vexmoor 2\\mods\\a_1] CGame"

host.open_window()
local z = lib.start()
z.doPatches()
lib.record_lists(z)
host.frame(1)
lib.new_lists(z)
local function orders(id) return table.concat(host.mod_orders(id), ",") end

-- no mod screen: the game's list, then nil; the next load does not wait
for _, load in ipairs {host.load_game, host.new_game} do
  local ok, err = load {mods = {{"a", 1}}, fail = true}
  assert_eq(ok, false, "the load fails")
  assert_eq(err, "the save game could not be read", "with the host's exception")
  assert_eq(table.concat(lib.new_lists(z), "|"), GAME_LIST .. "|modlist[nil] nil", "the game's list, then nil")
  assert_eq(z.canChangeActiveModList(), false, "no model")
  assert_eq(lib.listed(z, GAME), 0, "no game state")
end

-- an open mod screen: given up for the load, tracked again after it failed
local id = host.open_mod_screen {mods = {{"a", 1}, {"b", 2}}, active = {0, -1}}
host.frame(1)
assert_eq(#lib.new_lists(z), 1, "the screen reported")
assert_eq(host.load_game {mods = {{"a", 1}}, fail = true}, false, "the load fails")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil|" .. GAME_LIST .. "|modlist[nil] nil",
          "nil for the screen, the game's list, nil for the failed game")
assert_eq(z.canChangeActiveModList(), true, "the screen is tracked again")
assert_eq(z.setActiveModList({{"b", 2}}), 0, "and takes a list")
assert_eq(orders(id), "-1,0", "its order numbers")
host.frame(1)
assert_eq(table.concat(lib.new_lists(z), "|"),
          "modlist[a@1=-1:C:\\Games\\Vexmoor 2\\mods\\a_1, b@2=0:C:\\Games\\Vexmoor 2\\mods\\b_2] nil",
          "reported again")

-- a load that succeeds takes the lock and gives the screen up for good
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "a load that succeeds")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil|" .. GAME_LIST, "nil, then the game's list")
assert_eq(z.canChangeActiveModList(), false, "the screen given up")
assert_eq(lib.listed(z, GAME), 1, "the game state")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil for the game")
assert_eq(lib.listed(z, GAME), 0, "the game state is gone")
host.close_mod_screen(id)

-- a callback that raises, also while the game's exception unwinds the hook:
-- its error stays in the callback's state, the lock is still released
lib.run_in(z, "Zelvix Main LUA", [[
  Z.setModListCallbackFn(function(list, from)
    Z.shareddata.set("raised", (Z.shareddata.get("raised") or 0) + 1)
    error("callback boom")
  end)
]])
assert_eq(host.load_game {mods = {{"a", 1}}, fail = true}, false, "the load fails")
assert_eq(z.shareddata.get("raised"), 2, "the game's list and nil reached the callback")
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "the next load takes the lock")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(z.shareddata.get("raised"), 4, "its list and nil reached the callback")
assert_eq(lib.dialogs_with("CGame"), 0, "no dialog")
lib.record_lists(z)
lib.new_lists(z)

-- a mod screen whose member constructor, called through the module's hook,
-- throws: the host frees it without its destructor, alone or beside a
-- screen that stays (the later builds' constructor calls nothing through
-- the module)
if host.build() < 33262 then
  local function failing_screen(ctor, tracked)
    local ok, err = host.open_mod_screen {mods = {{"a", 1}, {"b", 2}}, active = {0, 1}, ctor = ctor, fail = true}
    assert_eq(ok, false, "the screen is not built")
    assert_eq(err, "the mod screen could not be built", "with the host's exception")
    assert_eq(z.canChangeActiveModList(), tracked, "only a screen that was built is tracked")
    assert_eq(z.setActiveModList({{"b", 2}}), tracked and 0 or -1, "only it takes a list")
    host.frame(2)
  end
  for ctor = 1, 2 do failing_screen(ctor, false) end
  assert_eq(#lib.new_lists(z), 0, "nothing reported")
  local kept = host.open_mod_screen {mods = {{"c", 3}, {"b", 2}}, active = {0, -1}}
  for ctor = 1, 2 do failing_screen(ctor, true) end
  assert_eq(orders(kept), "-1,0", "the screen that stays took the list")
  assert_eq(table.concat(lib.new_lists(z), "|"),
            "modlist[c@3=-1:C:\\Games\\Vexmoor 2\\mods\\c_3, b@2=0:C:\\Games\\Vexmoor 2\\mods\\b_2] nil",
            "and only it is reported")
  host.close_mod_screen(kept)
end
