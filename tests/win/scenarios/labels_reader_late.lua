-- testhost: --set label_reader=late
-- The label-type reader in its other shape, its stack adjustment one byte
-- later before its size test: the reader's record finds it there, and the
-- hook runs the host's own reader from the moved adjustment.
local z = require "Zelvix2Native"
local reader = {
  -- name, value kind, the host's own type, the patched type
  {"LINE_DESTINATION", 3, -1, 99}, {"ENTITYID", 3, -1, 100}, {"NAME", 3, 1, 1}, {"LINE_NAME", 3, 3, 3},
  {"VEHICLE_NAME", 3, 2, 2}, {"Bahnsteig", 3, -1, -1}, {"ENTITYID", 2, -2, -2},
}
local function expect(patched)
  for _, c in ipairs(reader) do
    local got, passed = host.read_label_type(c[1], c[2])
    assert_eq(got, patched and c[4] or c[3], ("type of %s (kind %d)"):format(c[1], c[2]))
    assert_eq(passed, true, "the host's reader got its own first argument")
  end
end
expect(false)
z.setSettings({linedestination = true, rendermode = 2})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled")
expect(true)
local v = host.ecs_entity{}
assert_eq(host.label_text(v, 100), tostring(v), "entity id label")
