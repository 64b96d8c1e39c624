-- also on: testhost_static
-- The module's own states closed from the host's contexts while a finalizer
-- of theirs raises: the game state by the game-object destructor hook, the
-- main state at the host's exit. The error ends inside the close, thrown
-- and caught by the module's own interpreter: a host whose C++ runtime is
-- linked in and not exported could not hand it back and would abort.
local game = require "game"
local GAME, MAIN = "Zelvix Game Env", "Zelvix Main LUA"

local z = game.start()
local LS = z.LuaStates
local RAISES = "raises_at_close = setmetatable({}, {__gc = function() error('finalizer raised at close') end})"

game.record_lists(z)
assert_eq(game.listed(z, MAIN), 1, "the main state")
LS.runString(MAIN, RAISES)

for round = 1, 2 do
  assert_eq(host.load_game{mods = {{"alpha", 1}}}, true, "load " .. round)
  assert_eq(game.listed(z, GAME), 1, "the game state " .. round)
  LS.runString(GAME, RAISES)
  host.destroy_game()
  assert_eq(game.listed(z, GAME), 0, "the game state closed " .. round)
end

-- the main state is closed by the module at the stand-in's exit, after
-- this scenario has returned
