-- The label setting: off (the default), doPatches leaves the host's reader
-- and builder alone; either setting key switches it on for the next
-- doPatches; switched off after the patch, only isEnabled changes.
local features = require "features"
local z = require "Zelvix2Native"
local n = features.network()
local before = host.feature_bytes("labels")

z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled with the default setting")
z.setSettings({enablelinedestination = true, linedestination = false})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled with linedestination = false read last")
assert(host.feature_bytes("labels") == before, "sites written with the setting off")
features.expect_host_labels(n)

z.setSettings({linedestination = true})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled once switched on")
features.expect_reader(features.PATCHED_READER, "patched reader")

z.setSettings({linedestination = false})
assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled after switching off")
assert_eq(host.label_text(n.vehicle, features.ENTITYID), tostring(n.vehicle), "the patch stays")
assert_eq(#host.dialogs(), 0, "dialogs")
