-- One vehicle label's text built through the module's label hook (the line
-- destination, type 99) against the host's own label text (the line name,
-- type 3) in the same run: the best of several rounds of each, as a ratio.
local z = require "Zelvix2Native"
z.setSettings({linedestination = true})
z.doPatches()
assert(z.LabelSystem.isEnabled(), "the label system did not install")

host.ecs_entity{}
local groups = {}
for i = 1, 8 do groups[i] = host.ecs_entity{name = "Station " .. i} end
local stops = {}
for i = 1, 8 do stops[i] = groups[i] end
for i = 7, 2, -1 do stops[#stops + 1] = groups[i] end  -- there and back: 14 stops
local line = host.ecs_entity{name = "Line 1", line = stops}
local vehicle = host.ecs_entity{vehicle = {line = line, stop = 3}}
-- End stations at both ends: the vehicle heading for stop 4 looks ahead to stop 8.
z.LabelSystem.updateData({version = 1, lines = {[line] = {endStations = {
  [groups[8] .. "-1"] = {caption = ""},
  [groups[1] .. "-1"] = {caption = "Station 1 (loop)"},
}}}})
assert(host.label_text(vehicle, 99) == "Station 8", "unexpected destination text")
assert(host.label_text(vehicle, 3) == "Line 1", "unexpected line-name text")

local N = 50000
local best = {[3] = math.huge, [99] = math.huge}
for _ = 1, 25 do
  for _, type in ipairs({3, 99}) do
    local s = host.label_seconds(vehicle, type, N)
    if s < best[type] then best[type] = s end
  end
end
io.stderr:write(string.format(
  "labels: destination label through the hook %.0f ns, the host's own line-name label %.0f ns; ratio %.2f\n",
  best[99] / N * 1e9, best[3] / N * 1e9, best[99] / best[3]))
