-- testhost: --profile --answer continue --knockout getBuildNr,getBuildNr_Mai,getBuildNr_Summer
-- Build 0 (no build-number function found, continued at the dialog): the
-- game object's sites are left as they are and nothing about them is
-- reported; the host's games still work.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
local sites = {"CGame_LoadGame", "CGame_NewGame", "CGame_Destructor", "CGameMai_LoadGame", "CGameMai_NewGame",
               "CGameVulkan_Destructor", "CGameSummer_LoadGame", "CGameSummer_LoadGame33262",
               "CGameSummer_LoadGame33444", "CGameSummer_NewGame", "CGameSummer_NewGame33444",
               "CGameSummer_Destructor", "CGameSummer_Destructor33872"}
for _, name in ipairs(sites) do assert_eq(host.redirected(name), false, name .. " left alone") end
assert_eq(lib.dialogs_with("CGame"), 0, "nothing reported about the game object")
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "the host's load")
assert_eq(lib.listed(z, "Zelvix Game Env"), 0, "no game state without the hooks")
assert_eq(host.destroy_game(), true, "the host's destruction")
