-- One record of the game object or of the mod-selection model missing (the
-- case comes in "--set case=NAME"; its sites are knocked out, see
-- tests/CMakeLists.txt): its message in a dialog, its feature inactive,
-- the sites before it still hooked, and the start-up complete.
package.path = host.options().script:match("(.*)/cases/") .. "/lib/?.lua;" .. package.path
local game = require "game"

local cases = {
  first_load = {message = "FAILED TO fragCode_CGame_LoadGame_Hook", hooked = 0},
  first_new = {message = "FAILED TO fragCode_CGame_NewGame_Hook", hooked = 1},
  first_destructor = {message = "FAILED TO fragCode_CGame_Destructor_Hook", hooked = 2},
  mai_load = {message = "FAILED TO fragCode_CGameMai_LoadGame_Hook", hooked = 0},
  mai_new = {message = "FAILED TO fragCode_CGameMai_NewGame_Hook", hooked = 1},
  mai_destructor = {message = "FAILED TO fragCode_CGameVulkan_Destructor_Hook", hooked = 2},
  later_load = {message = "FAILED CGameSummer_LoadGame", hooked = 0},
  later_new = {message = "FAILED CGameSummer_NewGame_Hook", hooked = 1},
  later_destructor = {message = "FAILED CGameSummer_Destructor_Linux33872", hooked = 2},
  model_method = {message = "Can't find fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction", model = true},
  model_vtable = {message = "Can't find fragCode_UI_ModDataProvider_Linux_vtable", model = true},
  model_two_constructors = {message = "Can't find fragCode_UI_ModDataProvider_Linux_Constructor", model = true},
  model_constructor = {message = "Can't find fragCode_UI_ModDataProvider_Linux_Constructor", model = true},
}
local name = host.options().set.case
local case = assert(cases[name], "unknown case " .. tostring(name))

local z = game.start()
assert_contains(host.output(), "Zelvix2Native: InitDone", "the start-up completes")
assert_eq(game.dialogs_with(case.message), 1, "one dialog: " .. case.message)
assert_eq(#host.dialogs(), 1, "no other dialog")
game.record_lists(z)

if case.model then
  -- the game object is not concerned
  assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load")
  assert_eq(#game.new_lists(), 1, "the game's list")
  assert_eq(host.destroy_game(), true, "destroy")
  assert_eq(#game.new_lists(), 1, "nil")
  local vtableHooked = name == "model_two_constructors" or name == "model_constructor"
  if not vtableHooked then
    -- no hook: a model comes and goes unseen
    local id = host.open_mod_screen{mods = {{"a", 1}}, active = {0}}
    assert_eq(z.canChangeActiveModList(), false, "the model is not tracked")
    host.close_mod_screen(id)
    assert_eq(#game.new_lists(), 0, "its destruction is not seen")
  end
  return
end

local sites = host.game_sites()
local order = {sites.load, sites.new, sites.destructor}
for i, site in ipairs(order) do
  if i <= case.hooked then assert_eq(game.redirected(site), true, site .. " stays hooked") end
end
for i = case.hooked + 2, 3 do assert_eq(game.redirected(order[i]), false, order[i] .. " not tried") end

if case.hooked == 0 then
  -- without the load-game hook nothing of the game's life is seen
  assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load")
  assert_eq(#game.new_lists(), 0, "no list")
  assert_eq(game.listed(z, "Zelvix Game Env"), 0, "no game state")
  assert_eq(host.destroy_game(), true, "destroy")
  assert_eq(#game.new_lists(), 0, "no nil")
elseif case.hooked == 1 then
  assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load")
  assert_eq(#game.new_lists(), 1, "the load is seen")
  assert_eq(game.listed(z, "Zelvix Game Env"), 1, "game state")
  assert_eq(host.destroy_game(), true, "destroy")
  assert_eq(#game.new_lists(), 0, "the destruction is not seen")
  assert_eq(host.new_game{mods = {{"b", 1}}}, true, "new game")
  assert_eq(#game.new_lists(), 0, "the new game is not seen")
else
  -- the destructor site is not run: its pattern bytes are knocked out
  assert_eq(host.load_game{mods = {{"a", 1}}}, true, "load")
  assert_eq(host.new_game{mods = {{"b", 1}}}, true, "new game")
  assert_eq(#game.new_lists(), 2, "both constructions seen")
end
