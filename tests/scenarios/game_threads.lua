-- labels: threads
-- Games constructed and destroyed on the host's game threads while a script
-- thread runs code in the main state that calls setActiveModList: the
-- game-object mutex, the main state's lock and the models' registry are
-- always taken in one order (ThreadSanitizer watches the run). The model
-- the script changes is built before the script thread starts: the host
-- itself builds and changes its screens on the UI thread only.
local game = require "game"
local z = game.start({verbosity = 10})
game.record_lists(z)
local rounds = 60
local id = host.open_mod_screen{mods = {{"alpha", 1}, {"beta", 2}}, active = {0, 1}}

local t = host.spawn_thread([[
  local rounds = ...
  local z = require "Zelvix2Native"
  host.signal("script running")
  local code = "Z.setActiveModList({{'beta', 2}, {'alpha', 1}}) Z.canChangeActiveModList()"
  for _ = 1, rounds * 4 do z.LuaStates.runString("Zelvix Main LUA", code) end
  return "done"
]], rounds)
assert(host.wait("script running"), "the script thread started")

local mods = {{"alpha", 1}, {"beta", 2}}
for _ = 1, rounds do
  assert(host.load_game{mods = mods}, "load")
  assert(host.destroy_game(), "destroy")
end
local ok, result = t:join()
assert_eq(ok, true, "the script thread ended")
assert_eq(result, "done", "after all its calls")
assert_eq(z.canChangeActiveModList(), false, "the model was given up by the first load")
host.close_mod_screen(id)
assert_eq(game.listed(z, "Zelvix Game Env"), 0, "no game state left")
