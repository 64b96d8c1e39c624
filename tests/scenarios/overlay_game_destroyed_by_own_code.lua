-- display: xvfb
-- also on: gcstress
-- The game-environment state destroyed, as the game-object destructor hook
-- destroys it, by code of that state itself on the thread that runs it: its
-- render function, a finaliser of it, a line run in it. The state leaves
-- the list at once but is closed only once its running code has returned;
-- a game state made meanwhile is a state of its own.
local overlay = require "overlay"
local game = require "game"
local GAME = "Zelvix Game Env"

local z = overlay.start()
local testhooks = require "zelvix_testhooks"
local PRELUDE = string.format([[
  G = G or package.loadlib(%q, "luaopen_Zelvix2Native")()
  T = T or package.loadlib(%q, "luaopen_zelvix_testhooks")()
]], host.options().mod .. "/bin/Zelvix2Native.so", (host.options().cpath:gsub("%?", "zelvix_testhooks")))

local function in_game(code) z.LuaStates.runString(GAME, PRELUDE .. code) end

local function made()
  testhooks.game_create()
  assert_eq(game.listed(z, GAME), 1, "a game state")
end

-- its render function
made()
in_game([[
  G.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    T.game_destroy()
    local after = {}
    for i = 1, 100 do after[i] = tostring(i) end
    print("render function went on: " .. #after)
  end)]])
host.frame(1)
assert_contains(host.output(), "render function went on: 100\n", "the render function ran to its end")
assert_eq(game.listed(z, GAME), 0, "render function: the state left the list")
host.frame(2)

-- a finaliser of the state, run by its render function's allocations
made()
in_game([[
  G.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    setmetatable({}, {__gc = function() T.game_destroy() end})
    collectgarbage()
    print("after the finaliser: " .. table.concat({"still", "running"}, " "))
  end)]])
host.frame(1)
assert_contains(host.output(), "after the finaliser: still running\n", "the render function ran to its end")
assert_eq(game.listed(z, GAME), 0, "finaliser: the state left the list")
host.frame(2)

-- a line run in the state, which then makes the next game state itself
made()
in_game([[
  T.game_destroy()
  print("line went on: " .. string.rep("x", 3))
  T.game_create()
  print("next game state made from the old one")
]])
-- (the new state's own log line may stand between the two)
local out = host.output()
local went, made_at = out:find("line went on: xxx\n", 1, true), out:find("next game state made from the old one\n", 1, true)
assert_eq(went ~= nil and made_at ~= nil and went < made_at, true, "the line ran to its end")
assert_eq(game.listed(z, GAME), 1, "the next game's state")
in_game('G.setGUIRenderFn(function(pass) if pass == 1 then print("next game state renders") end end)')
host.frame(1)
assert_contains(host.output(), "next game state renders\n", "the next game's state runs")
testhooks.game_destroy()
assert_eq(game.listed(z, GAME), 0, "destroyed from outside its code")
assert_eq(#host.dialogs(), 0, "no dialog")
