-- The workshop table on Windows: the client's context comes through the
-- game's import slot; only installed items whose install information the
-- client gives are listed, without holes; a folder text that fills all the
-- room the client is given still ends; the dump gives the client less room;
-- without a connection getMods says so and returns nil.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
assert_eq(type(z.dampf), "table", "the workshop table")
assert_eq(type(z.dampf.getMods), "function", "getMods")
assert_eq(type(z.dampf.test), "function", "test")

host.workshop {items = {}}
local mods = z.dampf.getMods()
assert_eq(type(mods), "table", "no items: a table")
assert_eq(next(mods), nil, "no items: empty")

local INSTALLED, SUBSCRIBED = 4, 1
host.workshop {items = {
  {id = 2^40 + 1, state = INSTALLED + SUBSCRIBED, folder = "C:\\workshop\\first", size = 1234, time = 1700000000},
  {id = 2, state = SUBSCRIBED, folder = "C:\\workshop\\not installed", size = 1, time = 1},
  {id = 3, state = INSTALLED, info = false},
  {id = 4, state = INSTALLED, folder = "", size = 0, time = 0},
  {id = 5, state = INSTALLED + 8, folder = "C:\\workshop\\last", size = 2^33, time = 7},
}}
mods = z.dampf.getMods()
local rows = {}
for i, m in ipairs(mods) do
  rows[i] = string.format("%.0f|%s|%d|%.0f", m.handle, m.folder, m.timestamp, m.sizeOnDisk)
end
assert_eq(#mods, 3, "installed items with install information")
assert_eq(rows[1], string.format("%.0f", 2^40 + 1) .. "|C:\\workshop\\first|1700000000|1234", "first item")
assert_eq(rows[2], "4||0|0", "an empty folder")
assert_eq(rows[3], "5|C:\\workshop\\last|7|" .. string.format("%.0f", 2^33), "last item")
assert_eq(table.concat(host.workshop_sizes(), ","), "2000,2000,2000,2000", "room given for each installed item")

-- the client fills all the room it is given, without a terminator
host.workshop {items = {{id = 9, state = INSTALLED, folder = "F", size = 1, time = 1}}, fill = true}
mods = z.dampf.getMods()
assert_eq(#mods[1].folder, 2000, "the folder ends after the room given")
assert_eq(mods[1].folder, "F" .. string.rep("x", 1999), "its text")
local out = host.stdout(function() z.dampf.test() end)
assert_eq(host.workshop_sizes()[2], 1024, "the dump gives less room")
assert_match(out, "^Workshop Items: 1 \nWorkshop Item Handle: 9 \nWorkshop Item Handle: 9 \n", "dump head")
assert_match(out, " sizeOnDisk= 1 timestamp=1 folder = F" .. string.rep("x", 1023) .. " \n$", "dump of the item")

-- no connection
local dialogs = #host.dialogs()
host.workshop {items = {{id = 9, state = INSTALLED, folder = "F", size = 1, time = 1}}, connected = false}
out = host.stdout(function() assert_eq(z.dampf.getMods(), nil, "no connection: nil") end)
assert_match(out, "ContextInit%(dampfugc_interface_12%) not possible\n", "logged")
assert_match(out, "\nZelvix2 Workshop connection not possible\n$", "then said on standard output")
assert_eq(lib.dialogs_with("ContextInit(dampfugc_interface_12) not possible"), 1, "reported")
assert_eq(#host.dialogs(), dialogs + 1, "one dialog")
out = host.stdout(function() z.dampf.test() end)
assert_match(out, "\nZelvix2 Workshop connection not possible\n$", "the dump says so too")
-- from a coroutine
host.workshop {items = {{id = 9, state = INSTALLED, folder = "F", size = 1, time = 1}}}
assert_eq(coroutine.wrap(function() return #z.dampf.getMods() end)(), 1, "from a coroutine")
