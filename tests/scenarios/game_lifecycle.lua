-- also on: gcstress
-- also on: testhost_static
-- The game object's life in one generation and variant (chosen by the
-- options: see tests/CMakeLists.txt): the sites the host uses are the ones
-- hooked, in the order the records are tried; a load and a new game each
-- reach the mod-list callback with the game's list and "CGame" and create
-- the game state; the host constructor gets the very objects the host
-- passed; a destruction removes the state and sends nil. A second game
-- built before the first is destroyed keeps its state and its list.
local game = require "game"
local GAME = "Zelvix Game Env"

local z = game.start()
local sites = host.game_sites()
for _, name in pairs(sites) do assert_eq(game.redirected(name), true, name .. " hooked") end
-- later variants than the one found are left alone
local later = {CGameSummer_NewGame33444 = sites.new ~= "CGameSummer_NewGame33444",
               CGameSummer_Destructor33444 = sites.destructor == "CGameSummer_Destructor",
               CGameSummer_Destructor33872 = sites.destructor ~= "CGameSummer_Destructor33872"}
if host.options().build > 33171 then
  for name, untouched in pairs(later) do
    if untouched then assert_eq(game.redirected(name), false, name .. " not hooked") end
  end
end
assert_eq(#host.dialogs(), 0, "no dialog at start-up")
assert_eq(game.listed(z, GAME), 0, "no game state before a game")

game.record_lists(z)
local generation = host.options().build >= 28962 and 2 or 1
local mods = {{"alpha", 1}, {"beta_2", -1}, {"gamma", 3}}
assert_eq(host.load_game{mods = mods}, true, "load")
local lists = game.new_lists()
assert_eq(#lists, 1, "one call for the load")
assert_contains(lists[1], "modlist[alpha@1=0:/games/vexmoor2/mods/alpha_1, beta_2@-1=1:", "entries from 1, state from 0")
assert_contains(lists[1], "gamma@3=2:/games/vexmoor2/mods/gamma_3] CGame", "last entry and the tag")
assert_eq(game.listed(z, GAME), 1, "the game state exists while a game exists")

local args = host.game_args()
assert_eq(args.generation, generation, "constructor of the generation")
local same = "this profile mods config str1 str2 str3 progress"
if generation == 2 then same = "this profile mods config map str1 str2 str3 progress" end
assert_eq(args.same, same, "the host's own objects, not copies")
assert_eq(#args.mods, 3, "mod list intact")
assert_eq(args.mods[2][1] .. "/" .. args.mods[2][2], "beta_2/-1", "mod list entry")
assert_eq(args.config.climate, "temperate, with a long value", "configuration intact")
assert_eq(args.str3, "third text, long enough to live on the heap", "texts intact")
assert_eq(args.bool1, true, "bool")
assert_eq(args.int2, 77, "int")
if generation == 1 then
  assert_contains(host.output(), "CGame_CGame finished", "first generation's finish line")
else
  assert_contains(host.output(), "Calling CGame_CGameMai_OrgPtr 0x", "later generation's call line")
end

assert_eq(host.destroy_game(), true, "the inner call got and gave the host's pointer")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil after destruction")
assert_eq(game.listed(z, GAME), 0, "the game state is gone")

-- a new game through the other site
assert_eq(host.new_game{mods = {{"delta", 4}}}, true, "new game")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[delta@4=0:/games/vexmoor2/mods/delta_4] CGame", "new game's list")
assert_eq(host.game_args().same, same, "new game: the host's own objects")
assert_eq(game.listed(z, GAME), 1, "game state for the new game")

-- the next game before the previous one goes: the old one's destruction
-- leaves the new game its state and its list
assert_eq(host.load_game{mods = {{"epsilon", 5}}}, true, "second game while the first lives")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[epsilon@5=0:/games/vexmoor2/mods/epsilon_5] CGame", "its list")
assert_eq(host.destroy_game("oldest"), true, "the first game goes")
assert_eq(#game.new_lists(), 0, "no nil while a newer game lives")
assert_eq(game.listed(z, GAME), 1, "the newer game keeps its state")
assert_eq(host.destroy_game(), true, "the second game goes")
assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil once no game is left")
assert_eq(game.listed(z, GAME), 0, "state gone with the last game")

-- a constructor that throws leaves the mutex free: the next load works
local ok, err = host.load_game{mods = mods, fail = true}
assert_eq(ok, false, "a failing load")
assert_eq(err, "the save game could not be read", "its exception reached the host")
game.new_lists()
assert_eq(game.listed(z, GAME), 0, "no state for a failed game")
assert_eq(host.load_game{mods = mods}, true, "a load after the failure")
assert_eq(game.listed(z, GAME), 1, "state after the load")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(#host.dialogs(), 0, "no dialog")
