-- The component types' names in the host, one spoilt per run (the runs are
-- listed in tests/CMakeLists.txt): the start-up names the first type it
-- misses and looks for nothing after it, and the label system then stays
-- out without writing a byte. Run as it is, nothing is spoilt: no error box,
-- and the label system installs.
local features = require "features"
local CASES = {
  ["missing:Name"] = "Typeid: N3ecs9component4NameE not found",
  ["missing:Line"] = "Typeid: N3ecs9component4LineE not found",
  ["missing:Train"] = "Typeid: N3ecs9component5TrainE not found",
  ["unreferenced:Line"] = "Typeid: N3ecs9component4LineE (nil) problem, runmax reached, should not happen",
  ["unreferenced:TransportVehicle"] =
    "Typeid: N3ecs9component16TransportVehicleE (nil) problem, runmax reached, should not happen",
}
local how = host.options().set.ecs_typename
if not how then
  local z = require "Zelvix2Native"
  assert_eq(#features.error_messages(), 0, "error boxes")
  z.setSettings({linedestination = true})
  z.doPatches()
  assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled")
  return
end
local want = assert(CASES[how], "no expectation for ecs_typename=" .. how)

local z = require "Zelvix2Native"
local messages = features.error_messages()
assert_eq(#messages, 1, "error boxes of the start-up")
assert_eq(messages[1], want, "error box")

local n = features.network()
local before = host.feature_bytes("labels")
z.setSettings({linedestination = true})
z.doPatches()
z.doPatches()
messages = features.error_messages()
assert_eq(#messages, 2, "error boxes after doPatches twice")
assert_eq(messages[2], "findLabelSystem needs ecs pointers", "error box of doPatches")
assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled")
assert(host.feature_bytes("labels") == before, "sites written without entity-component access")
features.expect_host_labels(n)
