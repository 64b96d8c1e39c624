-- labels: threads
-- Labels built on host label threads while a script replaces the end-station
-- data: every text built is one of the data's captions (the threads see each
-- replacement whole), and the race detector sees no unguarded access.
local features = require "features"
local z = require "Zelvix2Native"
z.setSettings({linedestination = true})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled")

host.ecs_entity{}
local a = host.ecs_entity{name = "A"}
local b = host.ecs_entity{name = "B"}
local line = host.ecs_entity{line = {a, b, a, b}}
local vehicle = host.ecs_entity{vehicle = {line = line, stop = 0}}
local function data(caption, group, occurrence)
  return {version = 1, lines = {[line] = {endStations = {[group .. "-" .. occurrence] = {caption = caption}}}}}
end
local variants = {data("first", a, 1), data("second", b, 2), data("", a, 2)}
local allowed = {first = true, second = true, A = true}
z.LabelSystem.updateData(variants[1])

host.label_threads_start(4, vehicle, features.LINE_DESTINATION)
for i = 1, 300 do
  z.LabelSystem.updateData(variants[i % #variants + 1])
end
local seen = host.label_threads_stop()
local total = 0
for text, count in pairs(seen) do
  assert(allowed[text], "a label thread built " .. string.format("%q", text))
  total = total + count
end
assert(total >= 4, "labels built: " .. total)
