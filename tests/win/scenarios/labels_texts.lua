-- The two added label types on the Windows host: the texts its label thread
-- gets from the patched builder call (the game's text objects, in place and
-- on the game's heap, which the host frees), read from the game's records
-- in their Windows layouts; the reader's answers for the game's label
-- values; and label threads while a script replaces the end-station data.
local LINE_NAME, LINE_DESTINATION, ENTITYID = 3, 99, 100
local NO_LINE, TO_DEPOT = "Keine Linie", "Fahrt ins Depot (Betriebshof)"
local z = require "Zelvix2Native"

-- Station groups with names in place (up to 15 bytes), on the heap, and in
-- the heap's big-block form; "nameless" has no Name record. Entity 0 is none
-- of them: a key naming station group 0 is skipped.
host.ecs_entity{}
local LONG = "Hauptbahnhof (Ostseite), Gleis 1"
local HUGE = ("Haltestelle "):rep(400)  -- 4800 bytes
local g = {}
for _, name in ipairs {"Altstadt", "Bahnhof", "Campus", "Endhalt", LONG, HUGE, "exactly15bytes!"} do
  g[name] = host.ecs_entity{name = name}
end
g.nameless = host.ecs_entity{}

local function line(stops) return host.ecs_entity{line = stops} end
local lines = {
  main = line {g.Altstadt, g.Bahnhof, g.Campus, g.Bahnhof, g.Endhalt},
  ring = line {g.Altstadt, g.Bahnhof, g.Campus},
  twice = line {g.Bahnhof, g.Campus, g.Bahnhof},
  unmatched = line {g.Altstadt, g.Bahnhof},
  empty_registered = line {},
  long = line {g.Altstadt, g[LONG], g[HUGE]},
  unregistered = line {g.Campus, g.Altstadt},
  unregistered_long = line {g[LONG], g.Altstadt},
  unregistered_15 = line {g["exactly15bytes!"]},
  unregistered_empty = line {},
  unregistered_nameless = line {g.nameless, g.Altstadt},
  nameless = line {g.nameless},
}

local function key(group, occurrence) return group .. "-" .. occurrence end
local BIG_CAPTION = ("Sonderfahrt "):rep(500)  -- 6000 bytes
local data = {version = 1, lines = {
  [lines.main] = {endStations = {
    [key(g.Altstadt, 1)] = {caption = "Altstadt Ring"},
    [key(g.Bahnhof, 2)] = {caption = ""},
    [key(g.Endhalt, 1)] = {caption = "Endhalt Sued ueber Campus"},
  }},
  [lines.ring] = {endStations = {[key(g.Altstadt, 1)] = {caption = "Ring"}}},
  [lines.twice] = {endStations = {[key(g.Bahnhof, 2)] = {caption = "Zweites B"}}},
  [lines.unmatched] = {endStations = {[key(g.Campus, 1)] = {caption = "nie"}}},
  [lines.empty_registered] = {endStations = {[key(g.Campus, 1)] = {caption = "nie"}}},
  [lines.long] = {endStations = {
    [key(g[LONG], 1)] = {caption = ""},
    [key(g[HUGE], 1)] = {caption = ""},
    [key(g.Altstadt, 1)] = {caption = BIG_CAPTION},
  }},
  [lines.nameless] = {endStations = {[key(g.nameless, 1)] = {caption = ""}}},
}}

z.setSettings({enablelinedestination = true, rendermode = 2})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled after doPatches")
z.LabelSystem.updateData(data)

local cases = {
  -- what, vehicle {line, stop, state}, text
  {"registered first stop", {lines.main, 0}, "Altstadt Ring"},
  {"first occurrence unregistered, second one with empty caption", {lines.main, 1}, "Bahnhof"},
  {"second occurrence itself", {lines.main, 3}, "Bahnhof"},
  {"heading for the last stop: a caption on the heap", {lines.main, 4}, "Endhalt Sued ueber Campus"},
  {"wraps from the last stop to the first", {lines.ring, 2}, "Ring"},
  {"stop index past the stops wraps", {lines.ring, 7}, "Ring"},
  {"only the registered occurrence counts", {lines.twice, 0}, "Zweites B"},
  {"no registered stop on the line", {lines.unmatched, 0}, "No Endstation found"},
  {"registered line without stops", {lines.empty_registered, 0}, "No Endstation found"},
  {"empty caption: a group name on the heap", {lines.long, 1}, LONG},
  {"empty caption: a group name in the big-block form", {lines.long, 2}, HUGE},
  {"a caption in the big-block form", {lines.long, 0}, BIG_CAPTION},
  {"unregistered line: its first stop's name", {lines.unregistered, 1}, "Campus"},
  {"unregistered line: a first stop's name on the heap", {lines.unregistered_long, 1}, LONG},
  {"unregistered line: a name of 15 bytes, in place", {lines.unregistered_15, 0}, "exactly15bytes!"},
  {"unregistered line without stops", {lines.unregistered_empty, 0}, "#"},
  {"unregistered line, first stop without name", {lines.unregistered_nameless, 1}, "#."},
  {"empty caption, station group without name", {lines.nameless, 0}, "ERROR no stop name!"},
  {"no line: the game's translation", {-1, 0}, NO_LINE},
  {"no stop", {lines.main, -1}, NO_LINE},
  {"going to a depot: a translation on the game's heap", {lines.main, 0, 3}, TO_DEPOT},
  {"line id of an entity without a line", {g.Altstadt, 0}, "ERROR lineptr not found"},
  {"line id past the engine's entities", {3999, 0}, "ERROR lineptr not found"},
  {"negative line id other than -1", {-7, 0}, "ERROR lineptr not found"},
}
for _, c in ipairs(cases) do
  local v = host.ecs_entity{vehicle = {line = c[2][1], stop = c[2][2], state = c[2][3]}}
  assert_eq(host.label_text(v, LINE_DESTINATION), c[3], c[1])
end
assert_eq(host.label_text(g.Altstadt, LINE_DESTINATION), "", "entity that is no vehicle")
local e = host.ecs_entity{}
while e < 123 do e = host.ecs_entity{} end
assert_eq(host.label_text(123, ENTITYID), "123", "entity id label")
assert_eq(host.label_text(-5, ENTITYID), "-5", "negative entity id")

-- Other types go to the host's builder with every argument as passed, its
-- result slot too.
local v = host.ecs_entity{vehicle = {line = lines.main, stop = 0}}
assert_eq(host.label_text(v, 7, 5, 1), "host label 7 of " .. v, "type 7")
local call = assert(host.label_last_call(), "the host's builder was not called")
local want = {entity = v, a4 = 5, type = 7, filter = 1, a7 = 0x4a7, a8 = 0x3a8, stationGroupSystem = 0, a10 = 0xa10}
for k, w in pairs(want) do assert_eq(call[k], w, "argument " .. k) end
assert_eq(call.hostEngine, true, "engine passed on")
assert_eq(host.label_text(v, LINE_NAME), "", "the host's line-name label of a line without a name")

-- The reader: the two names as texts, everything else the host's.
local reader = {
  -- name, value kind, type, heap capacity of a text that once was longer
  {"LINE_DESTINATION", 3, 99}, {"ENTITYID", 3, 100}, {"line_destination", 3, -1}, {"LINE_DESTINATION ", 3, -1},
  {"ENTITYID\0", 3, -1}, {"NAME", 3, 1}, {"LINE_NAME", 3, 3}, {("LINE_DESTINATION"):rep(300), 3, -1},
  {"ENTITYID", 3, 100, 31}, {"LINE_DESTINATION", 3, 99, 5000}, {"NAME", 3, 1, 47}, {"LINE_NAME", 3, 3, 31},
  -- a value of another kind is refused by the host's reader, whatever it holds
  {"LINE_DESTINATION", 2, -2}, {"ENTITYID", 4, -2}, {"", 0, -2},
}
for _, c in ipairs(reader) do
  local got, passed = host.read_label_type(c[1], c[2], c[4])
  assert_eq(got, c[3], ("type of %q (kind %d, capacity %s)"):format(c[1]:sub(1, 20), c[2], tostring(c[4])))
  assert_eq(passed, true, "the host's reader got its own first argument")
end

-- Label threads while a script replaces the data: every text is one of the
-- data's captions (the threads see each replacement whole).
local a = host.ecs_entity{name = "A"}
local b = host.ecs_entity{name = "Bahnsteig B (Nordseite)"}
local threaded = host.ecs_entity{line = {a, b, a, b}}
local vehicle = host.ecs_entity{vehicle = {line = threaded, stop = 0}}
local function variant(caption, group, occurrence)
  return {version = 1, lines = {[threaded] = {endStations = {[key(group, occurrence)] = {caption = caption}}}}}
end
local variants = {variant("first", a, 1), variant("zweite Endstation im Takt", b, 2), variant("", b, 2)}
local allowed = {first = true, ["zweite Endstation im Takt"] = true, ["Bahnsteig B (Nordseite)"] = true}
z.LabelSystem.updateData(variants[1])
host.label_threads_start(4, vehicle, LINE_DESTINATION)
for i = 1, 500 do z.LabelSystem.updateData(variants[i % #variants + 1]) end
local seen = host.label_threads_stop()
local total = 0
for text, count in pairs(seen) do
  assert(allowed[text], "a label thread built " .. ("%q"):format(text))
  total = total + count
end
assert(total >= 4, "labels built: " .. total)
