-- testhost: --profile --build @
-- each: 28000 29000 33872
-- The game object's life in each Windows generation: its three sites are
-- hooked; a load and a new game reach the mod-list callback with the
-- game's list, each mod's folder from the repository's lookup (called in the
-- game's convention) and "CGame", and create the game state; the host's
-- constructor gets the very temporaries its caller made, intact, and
-- destroys them itself; a destruction removes the state and sends nil,
-- unless a newer game lives.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local GAME = "Zelvix Game Env"
local z = lib.start()
local build = host.build()
local sites = host.game_sites()
for _, name in pairs(sites) do assert_eq(host.redirected(name), true, name .. " hooked") end
for _, word in ipairs {"CGame", "ModDataProvider", "ModRep", "GetUserProfile"} do
  assert_eq(lib.dialogs_with(word), 0, "no dialog about " .. word)
end
local dialogs = #host.dialogs()
lib.record_lists(z)
assert_eq(lib.listed(z, GAME), 0, "no game state before a game")

local long = string.rep("n", 5000)  -- a name whose copy is a big block of the game's heap
local mods = {{"alpha", 1}, {"beta_2", -1}, {long, 3}}
assert_eq(host.load_game {mods = mods}, true, "load")
local lists = lib.new_lists(z)
assert_eq(#lists, 1, "one call for the load")
local root = "C:\\Games\\Vexmoor 2\\mods\\"
assert_eq(lists[1], "modlist[alpha@1=0:" .. root .. "alpha_1, beta_2@-1=1:" .. root .. "beta_2, " .. long ..
          "@3=2:" .. root .. long .. "_3] CGame", "entries from 1, state from 0, folders, tag")
local calls = host.moddir_calls()
assert_eq(#calls, 3, "one folder lookup a mod")
for i, c in ipairs(calls) do
  assert_eq(c.repository, true, "lookup on the profile's repository")
  assert_eq(c.name .. "/" .. c.version, mods[i][1] .. "/" .. mods[i][2], "name and version passed")
  assert_eq(c.variant, "first", "the first lookup record's function")
end
assert_eq(lib.listed(z, GAME), 1, "the game state exists while a game exists")

local generation = build >= 28962 and 2 or 1
local args = host.game_args()
assert_eq(args.generation, generation, "constructor of the generation")
local same = "this profile mods config str1 str2 str3 progress"
if generation == 2 then same = "this profile mods config map str1 str2 str3 progress" end
assert_eq(args.same, same, "the caller's own temporaries, not copies")
assert_eq(#args.mods, 3, "mod list intact")
assert_eq(args.mods[3][1], long, "long name intact")
assert_eq(args.str3, "third text, long enough to live on the heap", "texts intact")
assert_eq(args.bool1, true, "bool")
assert_eq(args.int2, 77, "int")

assert_eq(host.destroy_game(), true, "the inner call got the host's pointer")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil after destruction")
assert_eq(lib.listed(z, GAME), 0, "the game state is gone")

assert_eq(host.new_game {mods = {{"delta", 4}}}, true, "new game")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[delta@4=0:" .. root .. "delta_4] CGame", "new game's list")
assert_eq(host.game_args().same, same, "new game: the caller's own temporaries")
assert_eq(lib.listed(z, GAME), 1, "game state for the new game")
-- the next game before the previous one goes: the old one's destruction
-- leaves the new game its state and its list
assert_eq(host.load_game {mods = {{"epsilon", 5}}}, true, "second game while the first lives")
assert_eq(#lib.new_lists(z), 1, "its list")
assert_eq(host.destroy_game(), true, "the first game goes")
assert_eq(#lib.new_lists(z), 0, "no nil while a newer game lives")
assert_eq(lib.listed(z, GAME), 1, "the newer game keeps its state")
assert_eq(host.destroy_game(), true, "the second game goes")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil once no game is left")
assert_eq(lib.listed(z, GAME), 0, "state gone with the last game")
assert_eq(#host.dialogs(), dialogs, "no dialog")
