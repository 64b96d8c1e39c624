-- also on: testhost_static
-- The manager-window layer: the managers' requests for layer 2 while
-- scripts keep it off or not, the "layerview" setting's values, setLayer
-- from the UI thread and from other threads, and the argument rules.
local startup = require "startup"
local z = require "Zelvix2Native"
local lv = z.LayerView
local function printed(text) return startup.count(host.output(), text) end
local FIRST = "setLayer can't be called, please enable layerview patch first\n"
local NOT_UI = "setLayer can't be called, can't get CGameUI Pointer, not in UI Thread?\n"
local BAD_LAYER = "UILayer should be 1 or 2\n"

-- Before the patch: setLayer cannot reach the host.
assert_eq(lv.isEnabled(), false, "isEnabled before doPatches")
host.on_ui_thread(function() lv.setLayer(1, true) end)
assert_eq(printed(FIRST), 1, "setLayer before the patch")
assert_eq(#host.layer_calls(), 0, "layer calls")

-- The flag follows setManagerDisable and the setting, installed or not.
local flags = {
  -- argument or setting, flag afterwards
  {true, true}, {false, false}, {5, true}, {0, false}, {1, true}, {-1, false},
  {{setting = 2}, true}, {{setting = 1}, false}, {{setting = 2}, true}, {{setting = 0}, false},
}
for _, c in ipairs(flags) do
  if type(c[1]) == "table" then
    z.setSettings({layerview = c[1].setting})
    assert_eq(lv.getManagerDisable(), c[2], "flag after layerview = " .. c[1].setting)
  else
    lv.setManagerDisable(c[1])
    assert_eq(lv.getManagerDisable(), c[2], "flag after setManagerDisable(" .. tostring(c[1]) .. ")")
  end
end
local badFlags = {"x", {}, "1x"}
for _, bad in ipairs(badFlags) do
  local ok, msg = pcall(lv.setManagerDisable, bad)
  assert_eq(ok, false, "setManagerDisable(" .. tostring(bad) .. ")")
  assert_contains(msg, "bad argument #1", "error message")
end
local ok, msg = pcall(lv.setManagerDisable)
assert_eq(ok, false, "setManagerDisable()")
assert_contains(msg, "bad argument #1", "error message")

-- Setting 0 leaves the feature out at doPatches; a later 2 installs it.
z.setSettings({layerview = 0})
z.doPatches()
assert_eq(lv.isEnabled(), false, "isEnabled with layerview 0")
z.setSettings({layerview = 2})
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
  assert_eq(#calls, n + 1, "calls of request " .. i)
  assert_eq(calls[n + 1].layer, 2, "layer of request " .. i)
  assert_eq(calls[n + 1].enable, c[4], "enable of request " .. i)
  assert_eq(host.layers()[2], c[4], "layer 2 after request " .. i)
end

-- setLayer on the UI thread goes to the host directly, past the flag.
lv.setManagerDisable(true)
local set = {
  -- layer, enable, layers 1 and 2 afterwards
  {2, 1, {false, true}}, {1, true, {true, true}}, {2, false, {true, false}}, {1, 0, {false, false}},
  {2, 7, {false, true}},
}
for _, c in ipairs(set) do
  host.on_ui_thread(function() lv.setLayer(c[1], c[2]) end)
  local layers = host.layers()
  assert_eq(layers[1], c[3][1], "layer 1 after setLayer(" .. c[1] .. ", " .. tostring(c[2]) .. ")")
  assert_eq(layers[2], c[3][2], "layer 2 after setLayer(" .. c[1] .. ", " .. tostring(c[2]) .. ")")
end
local n = #host.layer_calls()
host.on_ui_thread(function()
  lv.setLayer(3, true)
  lv.setLayer(0, true)
end)
assert_eq(printed(BAD_LAYER), 2, "setLayer of layers 3 and 0")
for _, bad in ipairs({{"x", true}, {{}, true}, {1, "on"}, {1}}) do
  local ok, msg = pcall(host.on_ui_thread, function() lv.setLayer(bad[1], bad[2]) end)
  assert_eq(ok, false, "setLayer(" .. tostring(bad[1]) .. ", " .. tostring(bad[2]) .. ")")
  assert_contains(msg, "bad argument", "error message")
end
assert_eq(#host.layer_calls(), n, "host calls of refused setLayer")

-- Off the UI thread there is no UI object: this state's thread, and a host
-- thread of its own.
lv.setLayer(1, true)
assert_eq(printed(NOT_UI), 1, "setLayer off the UI thread")
local t = host.spawn_thread([[
  local z = require "Zelvix2Native"
  z.LayerView.setLayer(2, true)
  return z.LayerView.isEnabled()
]])
local ok, enabled = t:join()
assert_eq(ok, true, "the other thread ran")
assert_eq(enabled, true, "isEnabled on the other thread")
assert_eq(printed(NOT_UI), 2, "setLayer on another host thread")
assert_eq(#host.layer_calls(), n, "host calls off the UI thread")
assert_eq(#host.dialogs(), 0, "dialogs")
