-- The manager-window layer on the Windows host: both manager call sites and
-- the game-UI getter found by their Windows records, the managers' requests
-- for layer 2 while scripts keep it off or not, and setLayer on the UI
-- thread and without a game UI.
local z = require "Zelvix2Native"
local lv = z.LayerView
local FIRST = "setLayer can't be called, please enable layerview patch first\n"
local NOT_UI = "setLayer can't be called, can't get CGameUI Pointer, not in UI Thread?\n"
local BAD_LAYER = "UILayer should be 1 or 2\n"

assert_eq(host.stdout(function() lv.setLayer(1, true) end), FIRST, "setLayer before the patch")
assert_eq(#host.layer_calls(), 0, "layer calls")

z.setSettings({layerview = 2, rendermode = 2})
z.doPatches()
assert_eq(lv.isEnabled(), true, "isEnabled after doPatches")
assert_eq(lv.getManagerDisable(), true, "flag of layerview 2")

local requests = {
  -- manager, enable, flag, what the host's setter receives
  {"A", true, true, false}, {"B", true, true, false}, {"A", false, true, false},
  {"A", true, false, true}, {"B", true, false, true}, {"B", false, false, false},
}
for i, c in ipairs(requests) do
  lv.setManagerDisable(c[3])
  local n = #host.layer_calls()
  host.open_manager(c[1], c[2])
  local calls = host.layer_calls()
  assert_eq(#calls, n + 1, "request " .. i .. ": calls of the host's setter")
  assert_eq(calls[#calls].layer, 2, "request " .. i .. ": layer")
  assert_eq(calls[#calls].enable, c[4], "request " .. i .. ": enable")
  assert_eq(calls[#calls].ui, true, "request " .. i .. ": the manager's game UI")
end

-- setLayer reaches the host's setter directly, past the managers' flag.
lv.setManagerDisable(true)
local direct = {
  -- layer, enable, printed, layer 2 afterwards (nil: no call)
  {2, 1, "", true}, {2, false, "", false}, {2, true, "", true}, {1, 0, "", nil},
  {3, true, BAD_LAYER, nil}, {0, true, BAD_LAYER, nil},
}
for i, c in ipairs(direct) do
  local n = #host.layer_calls()
  assert_eq(host.stdout(function() lv.setLayer(c[1], c[2]) end), c[3], "setLayer " .. i .. " printed")
  local calls = host.layer_calls()
  assert_eq(#calls, n + ((c[3] == "") and 1 or 0), "setLayer " .. i .. ": calls of the host's setter")
  if c[4] ~= nil then assert_eq(host.layers()[2], c[4], "setLayer " .. i .. ": layer 2") end
end
host.open_manager("A", true)
assert_eq(host.layers()[2], false, "a manager's own request is still turned off")

-- Without a game UI on the calling thread the host's setter is not called.
host.set_game_ui(false)
local n = #host.layer_calls()
assert_eq(host.stdout(function() lv.setLayer(2, true) end), NOT_UI, "setLayer without a game UI")
assert_eq(#host.layer_calls(), n, "no call without a game UI")
host.set_game_ui(true)
