-- testhost: --profile
-- A module-owned state that closes loses its render, mod-list and event
-- callbacks before it closes: a finalizer that runs during the close of the
-- game state finds none of them in its registry. Another state's callbacks
-- stay.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local GAME = "Zelvix Game Env"
local z = lib.start()
lib.record_lists(z)
assert_eq(host.load_game {mods = {}}, true, "load")
assert_eq(lib.listed(z, GAME), 1, "game state")
lib.new_lists(z)

local keys = [[
  local function seen()
    local r = debug.getregistry()
    return type(r._ZELVIX_RENDERFN) .. " " .. type(r._ZELVIX_MODLISTFN) .. " " .. type(r._ZELVIX_EVENTFN)
  end
]]
lib.run_in(z, GAME, keys .. [[
  Z.setGUIRenderFn(function() end)
  Z.setModListCallbackFn(function() end)
  Z.setEventCallback(function() end)
  Z.shareddata.set("before", seen())
  -- a finalizer of the state's own, run while the state closes
  keeper = setmetatable({}, {__gc = function() Z.shareddata.set("closing", seen()) end})
]])
assert_eq(z.shareddata.get("before"), "function function function", "callbacks set in the game state")
assert_eq(host.destroy_game(), true, "destroyed")
assert_eq(lib.listed(z, GAME), 0, "the game state is gone")
assert_eq(z.shareddata.get("closing"), "nil nil nil", "no callback left while it closed")

-- the main state keeps its mod-list callback
assert_eq(table.concat(lib.new_lists(z), "|"), "modlist[nil] nil", "the main state's callback still called")
assert_eq(host.load_game {mods = {{"a", 1}}}, true, "another load")
assert_eq(#lib.new_lists(z), 1, "and called again")
assert_eq(host.destroy_game(), true, "destroyed")
