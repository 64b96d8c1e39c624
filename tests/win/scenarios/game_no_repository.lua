-- testhost: --build 33872
-- A game built while the host has no profile, so no mod repository: the
-- callback hears nothing of the construction, the tracked models stay
-- tracked, the game state is still created; its destruction sends nil.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local GAME = "Zelvix Game Env"
local z = lib.start()
lib.record_lists(z)
local id = host.open_mod_screen {mods = {{"a", 1}}, active = {0}}
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "load")
assert_eq(#lib.new_lists(z), 0, "no call for the construction")
assert_eq(z.canChangeActiveModList(), true, "the model still tracked")
assert_eq(lib.listed(z, GAME), 1, "the game state exists")
assert_eq(#host.moddir_calls(), 0, "no folder lookup")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil after destruction")
assert_eq(lib.listed(z, GAME), 0, "the game state is gone")
host.close_mod_screen(id)
