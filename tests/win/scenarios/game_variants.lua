-- testhost: --profile --build 33872 --knockout @
-- each: CGameSummer_LoadGame CGameSummer_LoadGame,CGameSummer_LoadGame33262,CGameSummer_NewGame,CGameSummer_Destructor ModRep_GetModDir CGameSummer_LoadGame,CGameSummer_LoadGame33262,CGameSummer_LoadGame33444 CGameSummer_NewGame,CGameSummer_NewGame33444 CGameSummer_Destructor,CGameSummer_Destructor33872
-- The later Windows variants in their order: with the earlier ones gone
-- the next is hooked and the game's life goes on through it; the folder
-- lookup falls back to its second record. A site with no variant left is
-- reported once, and the sites after it are not hooked.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
local gone = {}
for _, name in ipairs(host.knockouts()) do gone[name] = true end

local missing = {
  load = gone.CGameSummer_LoadGame33444 and "FAILED CGameSummer_LoadGame",
  new = gone.CGameSummer_NewGame33444 and "FAILED CGameSummer_NewGame_Hook",
  destructor = gone.CGameSummer_Destructor33872 and "FAILED CGameSummer_Destructor_Win33872",
}
local sites = host.game_sites()
local failed = false
for _, step in ipairs {"load", "new", "destructor"} do
  if missing[step] then
    assert_eq(lib.dialogs_with(missing[step]), 1, step .. ": reported")
    failed = true
  else
    assert_eq(host.redirected(sites[step]), not failed, sites[step] .. (failed and " left alone" or " hooked"))
  end
end
-- variants after the one hooked are left alone
local later = {"CGameSummer_LoadGame33262", "CGameSummer_LoadGame33444", "CGameSummer_NewGame33444",
               "CGameSummer_Destructor33872"}
for _, name in ipairs(later) do
  if not gone[name] and sites.load ~= name and sites.new ~= name and sites.destructor ~= name then
    assert_eq(host.redirected(name), false, name .. " not hooked")
  end
end
if failed then return end

lib.record_lists(z)
assert_eq(host.load_game {mods = {{"alpha", 1}}}, true, "load through " .. sites.load)
assert_eq(table.concat(lib.new_lists(z), "|"),
          "modlist[alpha@1=0:C:\\Games\\Vexmoor 2\\mods\\alpha_1] CGame", "the game's list")
assert_eq(host.moddir_calls()[1].variant, gone.ModRep_GetModDir and "summer" or "first", "folder lookup record")
assert_eq(host.game_args().same, "this profile mods config map str1 str2 str3 progress", "the caller's temporaries")
assert_eq(host.destroy_game(), true, "destroyed through " .. sites.destructor)
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "nil after destruction")
assert_eq(host.new_game {mods = {}}, true, "new game through " .. sites.new)
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[] CGame", "an empty list")
assert_eq(host.destroy_game(), true, "destroyed")
