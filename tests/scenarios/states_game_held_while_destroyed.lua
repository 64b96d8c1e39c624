-- labels: threads
-- Games loaded and destroyed through the game-object hooks while a script
-- thread runs lines in the game state that load the module there and rename
-- the state: the thread's handle stays usable until it lets go, and the
-- state, unlisted by the destructor hook at once, is closed as it does. At
-- the end every game state is closed (each counts its close in a file).
local game = require "game"
local GAME = "Zelvix Game Env"
local rounds = 30

local z = game.start()
local closes = os.tmpname()
local path = host.options().mod .. "/bin/Zelvix2Native.so"
local code = string.format([[
  for i = 1, 20 do package.loadlib(%q, "luaopen_Zelvix2Native")().renameLuaState(%q) end
]], path, GAME)

local t = host.spawn_thread([[
  local GAME, code = ...
  local z = require "Zelvix2Native"
  local function listed()
    for _, e in ipairs(z.LuaStates.getAll()) do if e.name == GAME then return true end end
  end
  local runs = 0
  host.signal("runner started")
  while not host.wait("stop", 0) do
    if listed() then
      z.LuaStates.runString(GAME, code)
      runs = runs + 1
    end
  end
  return runs
]], GAME, code)
assert(host.wait("runner started"), "the runner started")

local counter = string.format([[
  close_counter = setmetatable({}, {__gc = function()
    local f = assert(io.open(%q, "a")) f:write("x") f:close()
  end})
]], closes)
for r = 1, rounds do
  assert_eq(host.load_game{mods = {{"alpha", 1}}}, true, "load " .. r)
  z.LuaStates.runString(GAME, counter)
  host.sleep(0.002)
  assert_eq(host.destroy_game(), true, "destroy " .. r)
  assert_eq(game.listed(z, GAME), 0, "no game state listed after destroy " .. r)
end
host.signal("stop")
local ok, runs = t:join()
assert_eq(ok, true, "the runner ended: " .. tostring(runs))
assert(runs > 0, "the runner ran lines in game states")

local f = assert(io.open(closes))
local closed = f:read("*a")
f:close()
os.remove(closes)
assert_eq(#closed, rounds, "game states closed")
