-- The game features' patches of the host, once with every site there and
-- once per site knocked out (or in another shape; the runs are listed in
-- tests/CMakeLists.txt). A missing site switches its feature off with its
-- message and leaves every byte of that feature's sites as it was, so the
-- host keeps its own behaviour; the other features install.
local features = require "features"

local KNOCKOUTS = {
  -- site = {feature, message of doPatches, message of the start-up}
  GenerateLabelText = {"labels", "Can't find GenerateLabelText"},
  ReadLabelType = {"labels", "Can't find Read Label Type from lua model"},
  TranslateStringNew2 = {"labels", "Can't find TranslateString"},
  LINE_NAME = {"labels", "Can't find LINE_NAME in .rodata"},
  ecs_GetComponentTypeIndex = {"labels", "findLabelSystem needs ecs pointers",
    "fragCode_find_ecs__ComponentManager__GetComponentTypeIndex failed"},
  ecs_GetComponentDataIndex_Linux = {"labels", "findLabelSystem needs ecs pointers",
    "Can't find fragment fragCode_find_ecs__Engine__GetComponentDataIndex_Linux"},
  ecs_HasComponent = {"labels", "findLabelSystem needs ecs pointers",
    "Can't find fragment fragCode_find_ecs__Engine__HasComponent"},
  ecs_GetComponentTransportVehicle = {"labels", "findLabelSystem needs ecs pointers",
    "Can't find fragment fragCode_find_ecs__Engine__GetComponentTransportVehicle"},
  StreetShapeCountRoadLanes = {"streets", "fragmentCode_StreetShapeCountRoadLanes"},
  CreateStreetContext_ValidateLanes = {"streets", "fragmentCode_CreateStreetContext_ValidateLanes"},
  UISetLayer_ManagerA = {"layers", "Can't find UI::CGameUI::UISetLayer for *Manager"},
  UISetLayer_ManagerB = {"layers", "Can't find UI::CGameUI::UISetLayer for *Manager"},
  UISetLayer_GetGameUI = {"layers", "Can't find UI::CGameUI::UISetLayer GetGameUI"},
}
-- The label-type reader in a shape whose decision the record does not know.
local NEAR_READER = {"labels", "Can't find Read Label Type from lua model"}

local options = host.options()
local case
if #options.knockout > 0 then
  assert_eq(#options.knockout, 1, "knock-outs per run")
  case = assert(KNOCKOUTS[options.knockout[1]], "no expectation for site " .. options.knockout[1])
elseif options.set.label_reader == "near" then
  case = NEAR_READER
end
local off = case and case[1]

local z = require "Zelvix2Native"
local startup_messages = features.error_messages()
assert_eq(#startup_messages, case and case[3] and 1 or 0, "error boxes of the start-up")
if case and case[3] then assert_eq(startup_messages[1], case[3], "start-up error box") end

local n = features.network()
local tables = {labels = z.LabelSystem, streets = z.FlexStreets, layers = z.LayerView}
local before = {}
for name, t in pairs(tables) do
  assert_eq(t.isEnabled(), false, name .. " isEnabled before doPatches")
  before[name] = host.feature_bytes(name)
end
-- Without its "LINE_NAME" text the host's reader does not know that name.
local host_reader = features.HOST_READER
if options.knockout[1] == "LINE_NAME" then
  host_reader = {}
  for k, v in pairs(features.HOST_READER) do host_reader[k] = v end
  host_reader.LINE_NAME = -1
end
features.expect_host_labels(n, host_reader)
features.expect_host_streets()
features.expect_host_layers(z)

z.setSettings({linedestination = true, layerview = 1, flexstreets = true})
z.doPatches()

local messages = features.error_messages()
assert_eq(#messages, #startup_messages + (case and 1 or 0), "error boxes after doPatches")
if case then assert_eq(messages[#messages], case[2], "error box of doPatches") end

for name, t in pairs(tables) do
  local bytes = host.feature_bytes(name)
  if name == off then
    assert_eq(t.isEnabled(), false, name .. " isEnabled")
    assert(bytes == before[name], name .. ": a site was written although the feature is off")
  else
    assert_eq(t.isEnabled(), true, name .. " isEnabled")
    assert(bytes ~= before[name], name .. ": no site was written")
  end
end

if off == "labels" then
  features.expect_host_labels(n, host_reader)
else
  features.expect_reader(features.PATCHED_READER, "patched reader")
  assert_eq(host.label_text(n.vehicle, features.LINE_DESTINATION), "Nordbahnhof", "destination of a line without data")
  assert_eq(host.label_text(n.vehicle, features.ENTITYID), tostring(n.vehicle), "entity id label")
end
if off == "streets" then
  features.expect_host_streets()
else
  local s = host.build_street(features.MIXED_STREET)
  assert_eq(s.counted, 3, "lanes counted by the rule")
  assert_eq(s.seen[4], 0x8000, "modes the validation sees")
  assert_eq(s.valid, true, "validation")
end
if off == "layers" then
  features.expect_host_layers(z)
else
  z.LayerView.setManagerDisable(true)
  host.open_manager("A", true)
  host.open_manager("B", true)
  assert_eq(host.layers()[2], false, "layer 2 kept off at both managers")
end

-- Each patch is tried once: a second doPatches shows nothing more.
z.doPatches()
assert_eq(#features.error_messages(), #messages, "error boxes after a second doPatches")
