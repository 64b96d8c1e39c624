-- A second copy of the module loaded from another folder: its start-up
-- lists both copies in one dialog and stops; the first copy goes on working.
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "first copy")
local copy = os.getenv("ZELVIX_SECOND_COPY") .. "\\Zelvix2Native.dll"
assert_eq(host.loadcopy(copy), true, "second copy loaded")
local open = assert(package.loadlib(copy, "luaopen_Zelvix2Native"))
assert_eq(select("#", open()), 0, "results of the second copy's entry point")

local lists = {}
for _, d in ipairs(host.dialogs()) do
  if d.text:find("More then one running Zelvix2 native dll found", 1, true) then lists[#lists + 1] = d.text end
end
assert_eq(#lists, 1, "second-copy dialogs")
local body = lists[1]:match("found:\n\n(.*)\n Please uninstall/steam unsubscribe older version%.$")
assert(body, "dialog layout: " .. lists[1])
local paths = {}
for p in body:gmatch("(.-)\n\n") do paths[#paths + 1] = p:lower():gsub("/", "\\") end
assert_eq(#paths, 2, "paths listed")
table.sort(paths)
assert_match(paths[1], "\\mod\\bin\\zelvix2native%.dll$", "the first copy's path")
assert_match(paths[2], "\\second%-copy\\bin\\zelvix2native%.dll$", "the second copy's path")
-- The first copy still serves its state.
assert_eq(type(z.fs.stat(host.exepath())), "table", "first copy's fs after the dialog")
