-- testhost: --set ecs_typename=missing:@
-- each: Name Line TransportVehicle Train
-- A component type whose name the host's type descriptors do not hold: the
-- start-up names it once and searches no later type, the labels refuse to
-- install for want of the entity-component access, once, and stay off.
local TYPE = host.setting("ecs_typename"):match(":(.*)$")
local NAMES = {
  Name = ".?AUName@component@ecs@@", Line = ".?AULine@component@ecs@@",
  TransportVehicle = ".?AUTransportVehicle@component@ecs@@", Train = ".?AUTrain@component@ecs@@",
}
local NEEDS_ECS = "findLabelSystem needs ecs pointers"
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../lib/scenario.lua")
local function boxes(text) return shared.dialogs_with(text, "win32") end

local z = require "Zelvix2Native"
assert_eq(boxes("Typeid: " .. NAMES[TYPE] .. " not found"), 1, "error box naming the type")
assert_eq(boxes("Typeid: "), 1, "error boxes of type names")
assert_eq(boxes("GetComponentTypeIndex"), 0, "the functions are not searched")

z.setSettings({linedestination = true, rendermode = 2})
local bytes = host.feature_bytes("labels")
z.doPatches()
z.doPatches()
assert_eq(boxes(NEEDS_ECS), 1, "error boxes of the labels after two doPatches")
assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled")
assert(host.feature_bytes("labels") == bytes, "a label site was written")
local v = host.ecs_entity{vehicle = {line = -1, stop = 0}}
assert_eq(host.label_text(v, 100), "host label 100 of " .. v, "the host builds type 100 itself")
assert_eq(host.read_label_type("ENTITYID"), -1, "the host's reader does not know ENTITYID")
-- The other features do not depend on it.
assert_eq(z.FlexStreets.isEnabled(), true, "streets")
assert_eq(z.LayerView.isEnabled(), true, "layers")
