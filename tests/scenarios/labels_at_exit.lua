-- The end-station data outlives the module's static objects: a host whose
-- exit handlers still hand over data and build labels (after the destructors
-- of everything the module set up) finds the data and its lock intact.
local features = require "features"

-- Registered before the module loads, so these run after the module's own
-- exit-time destructors: first the label (registered first, runs last),
-- then the update in a fresh host state.
host.ecs_entity{}
local a = host.ecs_entity{name = "A"}
local b = host.ecs_entity{name = "B"}
local line = host.ecs_entity{line = {a, b}}
local vehicle = host.ecs_entity{vehicle = {line = line, stop = 0}}
host.label_at_exit(vehicle, features.LINE_DESTINATION, "set at exit")
host.at_process_exit(string.format([[
  local z = require "Zelvix2Native"
  for i = 1, 50 do
    z.LabelSystem.updateData({version = 1, lines = {[%d] = {endStations = {["%d-1"] = {caption = "set at exit"}}}}})
  end
]], line, b))

local z = require "Zelvix2Native"
z.setSettings({linedestination = true})
z.doPatches()
z.LabelSystem.updateData({version = 1, lines = {[line] = {endStations = {[a .. "-1"] = {caption = "during the run"}}}}})
assert_eq(host.label_text(vehicle, features.LINE_DESTINATION), "during the run", "label during the run")
