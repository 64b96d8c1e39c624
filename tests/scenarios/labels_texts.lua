-- The texts of the two added label types as the host's label thread builds
-- them through the patched builder call: a table of lines, registered end
-- stations and vehicles, with the text each vehicle shows. Other label
-- types reach the host's own builder with their arguments unchanged.
local features = require "features"
local z = require "Zelvix2Native"

-- Station groups; "nameless" has no Name record. Entity 0 is none of them:
-- a key naming station group 0 is skipped.
host.ecs_entity{}
local g = {}
for _, name in ipairs({"Altstadt", "Bahnhof", "Campus", "Endhalt"}) do
  g[name] = host.ecs_entity{name = name}
end
g.nameless = host.ecs_entity{}

local function line(stops) return host.ecs_entity{line = stops} end
local lines = {
  main = line({g.Altstadt, g.Bahnhof, g.Campus, g.Bahnhof, g.Endhalt}),
  ring = line({g.Altstadt, g.Bahnhof, g.Campus}),
  twice = line({g.Bahnhof, g.Campus, g.Bahnhof}),
  unmatched = line({g.Altstadt, g.Bahnhof}),
  empty_registered = line({}),
  unregistered = line({g.Campus, g.Altstadt}),
  unregistered_empty = line({}),
  unregistered_nameless = line({g.nameless, g.Altstadt}),
  nameless = line({g.nameless}),
}

-- A line with more registered end stations than a line usually has.
local many = {}
for i = 1, 20 do many[i] = host.ecs_entity{name = "Halt " .. i} end
lines.many = line(many)

local function key(group, occurrence) return group .. "-" .. occurrence end
local data = {version = 1, lines = {
  [lines.main] = {endStations = {
    [key(g.Altstadt, 1)] = {caption = "Altstadt Ring"},
    [key(g.Bahnhof, 2)] = {caption = ""},
    [key(g.Endhalt, 1)] = {caption = "Endhalt Sued"},
  }},
  [lines.ring] = {endStations = {[key(g.Altstadt, 1)] = {caption = "Ring"}}},
  [lines.twice] = {endStations = {[key(g.Bahnhof, 2)] = {caption = "Zweites B"}}},
  [lines.unmatched] = {endStations = {[key(g.Campus, 1)] = {caption = "nie"}}},
  [lines.empty_registered] = {endStations = {[key(g.Campus, 1)] = {caption = "nie"}}},
  [lines.nameless] = {endStations = {[key(g.nameless, 1)] = {caption = ""}}},
  [lines.many] = {endStations = {}},
}}
for i = 3, 20 do
  data.lines[lines.many].endStations[key(many[i], 1)] = {caption = i == 12 and "" or "Ende " .. i}
end

assert_eq(z.LabelSystem.isEnabled(), false, "isEnabled before doPatches")
z.setSettings({enablelinedestination = true})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled after doPatches")
assert_eq(#host.dialogs(), 0, "dialogs")
z.LabelSystem.updateData(data)

local cases = {
  -- what, vehicle {line, stop, state}, text
  {"registered first stop", {lines.main, 0}, "Altstadt Ring"},
  {"many end stations: the next one", {lines.many, 0}, "Ende 3"},
  {"many end stations: empty caption", {lines.many, 11}, "Halt 12"},
  {"first occurrence unregistered, second one with empty caption", {lines.main, 1}, "Bahnhof"},
  {"second occurrence itself", {lines.main, 3}, "Bahnhof"},
  {"heading for the last stop", {lines.main, 4}, "Endhalt Sued"},
  {"wraps from the last stop to the first", {lines.ring, 2}, "Ring"},
  {"stop index past the stops wraps", {lines.ring, 7}, "Ring"},
  {"only the registered occurrence counts", {lines.twice, 0}, "Zweites B"},
  {"no registered stop on the line", {lines.unmatched, 0}, "No Endstation found"},
  {"registered line without stops", {lines.empty_registered, 0}, "No Endstation found"},
  {"unregistered line: its first stop's name", {lines.unregistered, 1}, "Campus"},
  {"unregistered line without stops", {lines.unregistered_empty, 0}, "#"},
  {"unregistered line, first stop without name", {lines.unregistered_nameless, 1}, "#."},
  {"empty caption, station group without name", {lines.nameless, 0}, "ERROR no stop name!"},
  {"no line", {-1, 0}, features.NO_LINE},
  {"no stop", {lines.main, -1}, features.NO_LINE},
  {"going to a depot", {lines.main, 0, 3}, features.TO_DEPOT},
  {"line id of an entity without a line", {g.Altstadt, 0}, "ERROR lineptr not found"},
  {"line id past the engine's entities", {3999, 0}, "ERROR lineptr not found"},
  {"negative line id other than -1", {-7, 0}, "ERROR lineptr not found"},
}
for _, c in ipairs(cases) do
  local v = host.ecs_entity{vehicle = {line = c[2][1], stop = c[2][2], state = c[2][3]}}
  assert_eq(host.label_text(v, features.LINE_DESTINATION), c[3], c[1])
end
assert_eq(host.label_text(g.Altstadt, features.LINE_DESTINATION), "", "entity that is no vehicle")

-- The entity id label of entity 123 (and of a vehicle).
local e = host.ecs_entity{}
while e < 123 do e = host.ecs_entity{} end
assert_eq(host.label_text(123, features.ENTITYID), "123", "entity id label")
assert_eq(host.label_text(-5, features.ENTITYID), "-5", "negative entity id")

-- Other types go to the host's builder with every argument as passed.
local v = host.ecs_entity{vehicle = {line = lines.main, stop = 0}}
assert_eq(host.label_text(v, 7, 5, 1), features.host_label(v, 7), "type 7")
local call = assert(host.label_last_call(), "the host's builder was not called")
local want = {entity = v, a4 = 5, type = 7, filter = 1, a7 = 0x4a7, a8 = 0x3a8, stationGroupSystem = 0, a10 = 0xa10}
for k, w in pairs(want) do assert_eq(call[k], w, "argument " .. k) end
assert_eq(call.hostEngine, true, "engine passed on")

-- The reader knows the two names and still all of the host's.
features.expect_reader(features.PATCHED_READER, "patched reader")
assert_eq(host.read_label_type("line_destination"), -1, "names are case-sensitive")
assert_eq(host.read_label_type("LINE_DESTINATION "), -1, "names compare exactly")
