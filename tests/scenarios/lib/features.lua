-- Shared expectations of the game features (labels, street lane rule,
-- manager-window layer) as the stand-in host shows them.
local profile = require "profile"
local M = {}

-- Label type values.
M.LINE_NAME, M.LINE_DESTINATION, M.ENTITYID = 3, 99, 100

-- What the stand-in's own builder, translator and reader give.
function M.host_label(entity, type)
  return string.format("host label %d of %d", type, entity)
end
M.NO_LINE = "Keine Linie"
M.TO_DEPOT = "Fahrt ins Depot"
M.HOST_READER = {LINE_NAME = 3, STATION_NAME = 1, VEHICLE_NAME = 2, LINE_DESTINATION = -1, ENTITYID = -1}
M.PATCHED_READER = {LINE_NAME = 3, STATION_NAME = 1, VEHICLE_NAME = 2, LINE_DESTINATION = 99, ENTITYID = 100}

-- The stand-in's own lane counter counts lanes of modes 0x0a7e, the rule
-- lanes of 0x8a7c: 2 and 3 lanes of this street.
M.MIXED_STREET = {0x8000, 0x8000, 0x0002, 0x8060}

-- A small network: three station groups and a line through them.
function M.network()
  local n = {}
  n.north = host.ecs_entity{name = "Nordbahnhof"}
  n.hall = host.ecs_entity{name = "Rathaus"}
  n.port = host.ecs_entity{name = "Hafen"}
  n.line = host.ecs_entity{name = "Linie 7", line = {n.north, n.hall, n.port}}
  n.vehicle = host.ecs_entity{vehicle = {line = n.line, stop = 1}}
  return n
end

-- Each reader name gives the value of the table.
function M.expect_reader(want, what)
  for name, value in pairs(want) do
    assert_eq(host.read_label_type(name), value, (what or "reader") .. ": type of " .. name)
  end
end

-- The host's own behaviour of each feature, as before any patch.
function M.expect_host_labels(n, reader)
  M.expect_reader(reader or M.HOST_READER, "host reader")
  assert_eq(host.label_text(n.vehicle, M.LINE_NAME), "Linie 7", "host's line-name label")
  assert_eq(host.label_text(n.vehicle, M.LINE_DESTINATION), M.host_label(n.vehicle, 99), "type 99 label")
  assert_eq(host.label_text(n.vehicle, M.ENTITYID), M.host_label(n.vehicle, 100), "type 100 label")
end

function M.expect_host_streets()
  local s = host.build_street(M.MIXED_STREET)
  assert_eq(s.counted, 2, "lanes the host's own counter counts")
  assert_eq(s.seen[4], 0x8060, "modes the host's validation sees")
  assert_eq(s.valid, false, "the host refuses the mixed lane")
end

-- A manager's request for layer 2 reaches the host unchanged even while
-- scripts ask managers to keep it off.
function M.expect_host_layers(z)
  local before = z.LayerView.getManagerDisable()
  z.LayerView.setManagerDisable(true)
  host.open_manager("A", true)
  assert_eq(host.layers()[2], true, "layer 2 after manager A opened")
  host.open_manager("B", false)
  assert_eq(host.layers()[2], false, "layer 2 after manager B closed")
  z.LayerView.setManagerDisable(before)
end

M.error_messages = profile.error_messages

return M
