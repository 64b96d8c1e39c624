-- display: xvfb
-- also on: testhost_static
-- The UI scale through setUIScale and the settings, before and after
-- set-up: ignored before, stored and applied after; below 0.1 the font and
-- style use 1.0; values that are not finite are ignored and huge ones
-- clamped, so the style never becomes unusable.
local overlay = require "overlay"
local hooks = overlay.hooks

host.open_window()
local z = assert(require "Zelvix2Native")
z.setUIScale(1.5)
z.setSettings({uiscale = 1.75, verbosity = 99})
assert_eq(z.getUIScale(), 1, "ignored before set-up")
z.doPatches()
assert_eq(z.getUIScale(), 1, "still 1 after set-up")
z.setSettings({uiscale = 1.25})
assert_eq(z.getUIScale(), 1.25, "the setting taken right after set-up")
host.frame(2)

local PADDING = 8  -- Dear ImGui's window padding at scale 1
local cases = {
  -- how the value is given, value, stored, applied scale
  {"setUIScale", 1.5, 1.5, 1.5},
  {"setUIScale", 0.05, 0.05, 1.0},
  {"setUIScale", 0 / 0, 0.05, 1.0},
  {"setUIScale", 1 / 0, 0.05, 1.0},
  {"setUIScale", -1 / 0, 0.05, 1.0},
  {"setUIScale", 1e30, 4, 4},
  {"settings", 1.25, 1.25, 1.25},
  {"settings", "1.5", 1.5, 1.5},
  {"settings", 0 / 0, 1.5, 1.5},
  {"settings", 1e30, 4, 4},
  {"setUIScale", 1, 1, 1},
}
for _, c in ipairs(cases) do
  local how, value, stored, applied = c[1], c[2], c[3], c[4]
  local what = how .. "(" .. tostring(value) .. ")"
  if how == "setUIScale" then z.setUIScale(value) else z.setSettings({uiscale = value}) end
  host.frame(2)
  local s = hooks.state()
  assert(math.abs(z.getUIScale() - stored) < 1e-6, what .. ": getUIScale " .. z.getUIScale())
  assert(math.abs(s.font_scale - applied) < 1e-6, what .. ": font scale " .. s.font_scale)
  assert(math.abs(s.window_padding - PADDING * applied) < 1e-4, what .. ": padding " .. s.window_padding)
  assert_eq(s.stage, 3, what .. ": frames go on")
end

z.setSettings({uiscale = "x"})
assert_contains(host.output(), "settings.lua uiscale seems to be wrong, should be float", "non-number setting")
local ok, err = pcall(z.setUIScale, "big")
assert_eq(ok, false, "setUIScale with a text")
assert_contains(err, "number expected", "argument error")
assert_eq(#host.dialogs(), 0, "no dialog")
