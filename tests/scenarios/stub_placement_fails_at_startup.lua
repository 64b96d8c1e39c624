-- No jump stub can be placed during the start-up (every near region the
-- module maps lands out of reach of the host's code): the game-object
-- records fail with their message instead of reporting hooks that were not
-- placed, the feature stays off and the host's code is as it was, and the
-- host's games go on without the module.
local game = require "game"

-- The bytes around every game-object site, the call after it and the one
-- before a destructor pattern included.
local function snapshot()
  local out = {}
  for name, site in pairs(host.sites()) do
    if name:find("^CGame") then out[name] = host.read_bytes(site.address - 16, site.length + 32) end
  end
  return out
end
local before = snapshot()

host.displace_mappings(1000)
local z = game.start()
host.displace_mappings(0)
assert(#host.displaced() > 0, "no near region was displaced")

local err = host.stderr()
assert_contains(err, "!!! allocNearbyMemory: ", "out-of-reach message")
local sites = host.game_sites()
local generation = host.options().build > 33171 and "CGameSummer" or host.options().build >= 28962 and "CGameMai" or "CGame"
assert_contains(err, "FAILED TO RUN FRAGMENTCODE fragCode_" .. generation .. "_LoadGame_Hook, no reachable trampoline to replace call at ",
  "the load record's failure")
-- the site that failed ends the feature's install: the generation's failure line
assert(err:find("FAILED " .. generation .. "_LoadGame", 1, true) or
       err:find("FAILED TO fragCode_" .. generation .. "_LoadGame_Hook", 1, true),
  "the game-object feature reported as installed:\n" .. err)
for _, name in pairs(sites) do assert_eq(game.redirected(name), false, name .. " hooked") end
local after = snapshot()
for name, bytes in pairs(before) do assert_eq(after[name], bytes, "host bytes around " .. name) end

-- the host's own construction and destruction, with no module in between
game.record_lists(z)
assert_eq(host.load_game{mods = {{"alpha", 1}}}, true, "load")
assert_eq(#game.new_lists(), 0, "mod-list calls without the hook")
assert_eq(host.destroy_game(), true, "destroy")
assert_eq(#game.new_lists(), 0, "mod-list calls without the hook")
