-- also on: testhost_static
-- updateData of LabelSystem: which data tables replace the end stations and
-- which leave them as they are, read through the label a vehicle shows; and
-- the function called from a coroutine, a finalizer and another state.
local features = require "features"
local z = require "Zelvix2Native"
z.setSettings({linedestination = true})
z.doPatches()
assert_eq(z.LabelSystem.isEnabled(), true, "isEnabled")

host.ecs_entity{}  -- entity 0: no station group
local a = host.ecs_entity{name = "A"}
local b = host.ecs_entity{name = "B"}
local c = host.ecs_entity{name = "C"}
local line = host.ecs_entity{line = {a, b, c, b, b}}
local vehicle = host.ecs_entity{vehicle = {line = line, stop = 0}}
local function shown() return host.label_text(vehicle, features.LINE_DESTINATION) end
local function data(endStations, version)
  return {version = version == nil and 1 or version, lines = {[line] = {endStations = endStations}}}
end

-- Without data the line's first stop is shown.
assert_eq(shown(), "A", "no data")
z.LabelSystem.updateData(data({[c .. "-1"] = {caption = "to C"}}))
assert_eq(shown(), "to C", "first data")

local cases = {
  -- what, data table, text shown afterwards (nil: unchanged, "to C")
  {"version 2", data({[b .. "-1"] = {caption = "x"}}, 2), nil},
  {"no version", {lines = {[line] = {endStations = {[b .. "-1"] = {caption = "x"}}}}}, nil},
  {"version false", data({[b .. "-1"] = {caption = "x"}}, false), nil},
  {"version not a number", data({[b .. "-1"] = {caption = "x"}}, "one"), nil},
  {"version as numeric text", data({[b .. "-1"] = {caption = "text version"}}, "1"), "text version"},
  {"version 1.0", data({[b .. "-1"] = {caption = "float version"}}, 1.0), "float version"},
  {"no lines: no data", {version = 1}, "A"},
  {"lines not a table: no data", {version = 1, lines = "x"}, "A"},
  {"line key as text is skipped", {version = 1, lines = {[tostring(line)] = {endStations = {[c .. "-1"] = {caption = "t"}}}}}, "A"},
  {"line value not a table: a line without end stations", {version = 1, lines = {[line] = true}}, "No Endstation found"},
  {"endStations not a table", data("x"), "No Endstation found"},
  {"keys G-0, abc-1 and G are skipped", data({[b .. "-0"] = {caption = "zero"}, ["abc-1"] = {caption = "abc"},
    [tostring(b)] = {caption = "plain"}}), "No Endstation found"},
  {"key G-3-4 is occurrence 3", data({[b .. "-3-4"] = {caption = "third B"}}), "third B"},
  {"key with blanks and sign", data({[" +" .. b .. "- 2"] = {caption = "second B"}}), "second B"},
  {"number keys are skipped", data({[b] = {caption = "number"}}), "No Endstation found"},
  {"caption not a string: the group's name", data({[c .. "-1"] = {caption = 5}}), "C"},
  {"end station not a table: the group's name", data({[c .. "-1"] = "x"}), "C"},
}
for _, case in ipairs(cases) do
  z.LabelSystem.updateData(data({[c .. "-1"] = {caption = "to C"}}))
  z.LabelSystem.updateData(case[2])
  assert_eq(shown(), case[3] or "to C", case[1])
end

-- Errors: a wrong argument, and a data table whose reading raises; both
-- keep the data as it was.
z.LabelSystem.updateData(data({[c .. "-1"] = {caption = "to C"}}))
for _, bad in ipairs({{nil, "table expected"}, {"text", "table expected"}, {42, "table expected"}}) do
  local ok, msg = pcall(z.LabelSystem.updateData, bad[1])
  assert_eq(ok, false, "updateData(" .. tostring(bad[1]) .. ")")
  assert_contains(msg, "bad argument #1", "error message")
  assert_contains(msg, bad[2], "error message")
end
local raising = setmetatable({version = 1}, {__index = function(_, k) error("no field " .. k) end})
local ok, msg = pcall(z.LabelSystem.updateData, raising)
assert_eq(ok, false, "updateData of a table whose lines raise")
assert_contains(msg, "no field lines", "error message")
local raisingStations = data(setmetatable({}, {__index = function() error("bad stations") end}))
z.LabelSystem.updateData(raisingStations)  -- endStations is only walked, never indexed
assert_eq(shown(), "No Endstation found", "end stations walked without indexing")
z.LabelSystem.updateData(data({[c .. "-1"] = {caption = "to C"}}))
local raisingCaption = data({[c .. "-1"] = setmetatable({}, {__index = function() error("bad caption") end})})
ok, msg = pcall(z.LabelSystem.updateData, raisingCaption)
assert_eq(ok, false, "updateData of an end station whose caption raises")
assert_contains(msg, "bad caption", "error message")
assert_eq(shown(), "to C", "data kept after the errors")

-- From a coroutine, a finalizer and another state.
coroutine.wrap(function()
  z.LabelSystem.updateData(data({[b .. "-1"] = {caption = "from a coroutine"}}))
  coroutine.yield()
end)()
assert_eq(shown(), "from a coroutine", "updateData in a coroutine")

do
  setmetatable({}, {__gc = function()
    z.LabelSystem.updateData(data({[b .. "-2"] = {caption = "from a finalizer"}}))
  end})
end
collectgarbage()
collectgarbage()
assert_eq(shown(), "from a finalizer", "updateData in a finalizer")

local s = host.newstate()
s:run(string.format([[
  local z = require "Zelvix2Native"
  assert(z.LabelSystem.isEnabled(), "isEnabled in another state")
  z.LabelSystem.updateData({version = 1, lines = {[%d] = {endStations = {["%d-1"] = {caption = "from another state"}}}}})
]], line, c))
s:close()
assert_eq(shown(), "from another state", "updateData in another state")
assert_eq(#host.dialogs(), 0, "dialogs")
