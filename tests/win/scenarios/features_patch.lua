-- testhost: --set feature_knockout=@
-- each: none ecs_GetComponentTypeIndex ecs_GetComponentTypeIndex+ecs_GetComponentTypeIndex_Summer ecs_HasComponent ecs_GetComponentTransportVehicle TranslateStringNew2 GenerateLabelText ReadLabelType StreetShapeCountRoadLanes CreateStreetContext_ValidateLanes StreetGeometry_IsBusLane StreetType_NumStreetLanes UISetLayer_ManagerA UISetLayer_ManagerB UISetLayer_GetGameUI tracktype_ro tracktype_rw
-- The game features on the Windows host, once with every site there and
-- once per site knocked out. A missing site switches its feature off with
-- its message and leaves every byte of that feature's sites as it was, so
-- the host keeps its own behaviour; the other features install and work on
-- the host's objects in its own layouts.

local CASES = {
  -- knocked out = {feature that stays off, error box of doPatches, error box of the start-up}
  none = {},
  -- the later shape of the component-type-index call serves instead
  ecs_GetComponentTypeIndex = {summer = true},
  ["ecs_GetComponentTypeIndex+ecs_GetComponentTypeIndex_Summer"] = {"labels", "findLabelSystem needs ecs pointers",
    "fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer failed"},
  ecs_HasComponent = {"labels", "findLabelSystem needs ecs pointers",
    "Can't find fragment fragCode_find_ecs__Engine__HasComponent"},
  ecs_GetComponentTransportVehicle = {"labels", "findLabelSystem needs ecs pointers",
    "Can't find fragment fragCode_find_ecs__Engine__GetComponentTransportVehicle"},
  TranslateStringNew2 = {"labels", "Can't find TranslateString"},
  GenerateLabelText = {"labels", "Can't find GenerateLabelText"},
  ReadLabelType = {"labels", "Can't find Read Label Type from lua model"},
  StreetShapeCountRoadLanes = {"streets", "fragmentCode_StreetShapeCountRoadLanes"},
  CreateStreetContext_ValidateLanes = {"streets", "fragmentCode_CreateStreetContext_ValidateLanes"},
  StreetGeometry_IsBusLane = {"streets", "Can't patch CreateStreetContext call StreetGeometry::IsBusLane"},
  StreetType_NumStreetLanes = {"streets", "Can't patch StreetType::NumStreetLanes"},
  UISetLayer_ManagerA = {"layers", "Can't find UI::CGameUI::UISetLayer for *Manager"},
  UISetLayer_ManagerB = {"layers", "Can't find UI::CGameUI::UISetLayer for *Manager"},
  UISetLayer_GetGameUI = {"layers", "Can't find UI::CGameUI::UISetLayer GetGameUI"},
  tracktype_ro = {"tracktypes", "Can't find scripting::SetupResourcesInterface res tracktype_ro"},
  tracktype_rw = {"tracktypes", "Can't find scripting::SetupResourcesInterface res tracktype_rw"},
}
local ALL_MESSAGES = {}
for _, c in pairs(CASES) do
  for i = 2, 3 do if c[i] then ALL_MESSAGES[c[i]] = true end end
end

local name = host.setting("feature_knockout")
local case = assert(CASES[name], "no expectation for " .. tostring(name))
local off = case[1]

-- The features' error boxes so far, in order (other parts' boxes left out).
local function feature_boxes()
  local out = {}
  for _, d in ipairs(host.dialogs()) do
    for text in pairs(ALL_MESSAGES) do
      if d.kind == "win32" and d.text:find(text, 1, true) then out[#out + 1] = text end
    end
  end
  return out
end

-- What the host does by itself, and what each feature makes of it.
local READER = {
  -- name, value kind, the host's own type, the patched type
  {"LINE_DESTINATION", 3, -1, 99}, {"ENTITYID", 3, -1, 100}, {"NAME", 3, 1, 1}, {"LINE_NAME", 3, 3, 3},
  {"VEHICLE_NAME", 3, 2, 2}, {"ENTITYID2", 3, -1, -1}, {"entityid", 3, -1, -1},
  -- a value that is no text is the host's to refuse, patched or not
  {"LINE_DESTINATION", 2, -2, -2}, {"", 0, -2, -2},
}
local MIXED_STREET = {0x8000, 0x8000, 0x0002, 0x8060, 0x0008}
local STREET = {
  host = {counted = 3, seen4 = 0x8060, valid = false, bus5 = true, typecount = 3},
  rule = {counted = 4, seen4 = 0x8000, valid = true, bus5 = false, typecount = 2},
}

local n = {}
n.north = host.ecs_entity{name = "Nordbahnhof"}
n.hall = host.ecs_entity{name = "Rathaus und Marktplatz (Nord)"}  -- beyond 15 bytes: on the heap
n.line = host.ecs_entity{name = "Linie 7", line = {n.north, n.hall}}
n.vehicle = host.ecs_entity{vehicle = {line = n.line, stop = 1}}

local function expect_labels(patched)
  for _, c in ipairs(READER) do
    local got, passed = host.read_label_type(c[1], c[2])
    assert_eq(got, patched and c[4] or c[3], "type of " .. c[1] .. " (kind " .. c[2] .. ")")
    assert_eq(passed, true, "the host's reader got its own first argument")
  end
  assert_eq(host.label_text(n.vehicle, 3), "Linie 7", "the host's line-name label")
  if patched then
    assert_eq(host.label_text(n.vehicle, 99), "Nordbahnhof", "destination of a line without data")
    assert_eq(host.label_text(n.vehicle, 100), tostring(n.vehicle), "entity id label")
  else
    assert_eq(host.label_text(n.vehicle, 99), "host label 99 of " .. n.vehicle, "type 99 by the host")
    assert_eq(host.label_text(n.vehicle, 100), "host label 100 of " .. n.vehicle, "type 100 by the host")
  end
end

local function expect_streets(patched)
  local s = host.build_street(MIXED_STREET)
  local want = patched and STREET.rule or STREET.host
  assert_eq(s.counted, want.counted, "road lanes counted")
  assert_eq(s.seen[4], want.seen4, "modes the validation sees")
  assert_eq(s.valid, want.valid, "validation")
  assert_eq(s.bus[5], want.bus5, "bus lane refused")
  assert_eq(s.typecount, want.typecount, "street type's lanes")
end

local function expect_layers(z, patched)
  local before = z.LayerView.getManagerDisable()
  z.LayerView.setManagerDisable(true)
  host.open_manager("A", true)
  assert_eq(host.layers()[2], not patched, "layer 2 after manager A opened")
  host.open_manager("B", true)
  assert_eq(host.layers()[2], not patched, "layer 2 after manager B opened")
  host.open_manager("B", false)
  assert_eq(host.layers()[2], false, "layer 2 after manager B closed")
  z.LayerView.setManagerDisable(before)
end

local function expect_tracktypes(patched)
  local scripts, editor = {}, {}
  assert_eq(host.tracktype_setup(scripts, editor), true, "the set-up got the read-only accessor")
  assert_eq(scripts.trackTypeRep and scripts.trackTypeRep.kind, "ro", "scripts' accessor")
  assert_eq(editor.trackTypeRep and editor.trackTypeRep.kind, "rw", "editor's accessor")
  local rw = scripts.trackTypeRep_Zelvix2_RW
  if patched then
    assert(rw, "no read-write accessor for scripts")
    assert_eq(rw.kind, "rw", "kind of the scripts' read-write accessor")
    assert_eq(rw.repo, true, "its repository")
  else
    assert_eq(rw, nil, "read-write accessor for scripts")
  end
end

local z = require "Zelvix2Native"
local startup = feature_boxes()
assert_eq(#startup, case[3] and 1 or 0, "error boxes of the start-up")
if case[3] then assert_eq(startup[1], case[3], "start-up error box") end

local tables = {labels = z.LabelSystem, streets = z.FlexStreets, layers = z.LayerView}
local before = {}
for _, feature in ipairs {"labels", "streets", "layers", "tracktypes"} do
  if tables[feature] then assert_eq(tables[feature].isEnabled(), false, feature .. " isEnabled before doPatches") end
  before[feature] = host.feature_bytes(feature)
end
expect_labels(false)
expect_streets(false)
expect_layers(z, false)
expect_tracktypes(false)

z.setSettings({linedestination = true, layerview = 1, flexstreets = true, rendermode = 2})
z.doPatches()

local boxes = feature_boxes()
assert_eq(#boxes, #startup + (case[2] and 1 or 0), "error boxes after doPatches")
if case[2] then assert_eq(boxes[#boxes], case[2], "error box of doPatches") end

for _, feature in ipairs {"labels", "streets", "layers", "tracktypes"} do
  local bytes = host.feature_bytes(feature)
  if feature == off then
    if tables[feature] then assert_eq(tables[feature].isEnabled(), false, feature .. " isEnabled") end
    assert(bytes == before[feature], feature .. ": a site was written although the feature is off")
  else
    if tables[feature] then assert_eq(tables[feature].isEnabled(), true, feature .. " isEnabled") end
    assert(bytes ~= before[feature], feature .. ": no site was written")
  end
end
expect_labels(off ~= "labels")
expect_streets(off ~= "streets")
expect_layers(z, off ~= "layers")
expect_tracktypes(off ~= "tracktypes")

-- Which component-type-index call the labels went through.
local plain, summer = host.typeindex_calls()
if off ~= "labels" then
  assert_eq(plain > 0, not case.summer, "calls of the plain type-index function")
  assert_eq(summer > 0, case.summer == true, "calls of the later type-index function")
end

-- Each patch is tried once, the track types until they are in: a second
-- doPatches shows nothing more.
z.doPatches()
assert_eq(#feature_boxes(), #boxes, "error boxes after a second doPatches")
