-- A thousand games loaded and destroyed with the mod-selection screen opened
-- and closed in between (and once left open across a load): every state,
-- list and registry entry goes again. Under AddressSanitizer with leak
-- detection this shows what the hooks keep or lose.
local game = require "game"
local z = game.start({verbosity = 10})
game.record_lists(z)
local states = #z.LuaStates.getAll()
local mods = {{"alpha", 1}, {"beta", 2}, {"gamma", -1}}

for i = 1, 1000 do
  assert(host.load_game{mods = mods}, "load")
  assert(host.destroy_game(), "destroy")
  local id = host.open_mod_screen{mods = mods, active = {0, -1, 1}}
  assert(z.canChangeActiveModList(), "tracked")
  assert(z.setActiveModList({{"gamma", 7}, {"alpha", 1}}) == 0, "set")
  if i % 100 == 0 then
    -- a load while the screen is open gives the model up
    assert(host.load_game{mods = mods}, "load over the screen")
    assert(not z.canChangeActiveModList(), "given up")
    host.close_mod_screen(id)
    assert(host.destroy_game(), "destroy")
  else
    host.close_mod_screen(id, i % 2)
  end
  assert(not z.canChangeActiveModList(), "untracked after closing")
end
assert_eq(host.live_games(), 0, "no game left")
assert_eq(game.listed(z, "Zelvix Game Env"), 0, "no game state left")
assert_eq(#z.LuaStates.getAll(), states, "as many states as before")
local lists = game.new_lists()
assert_eq(#lists, 990 * 3 + 10 * 6, "every list and nil reached the callback")
assert_eq(#host.dialogs(), 0, "no dialog")
