-- A mod tree under folders whose names are not ASCII, end to end: the stand-in
-- is started on it (through the command line, with variables of such names
-- and values) and runs lib/utf8_names_child.lua, which checks the module's own
-- states there. Its whole output must end in success.
local z = require "Zelvix2Native"
local fs = z.fs
local test = os.getenv("ZELVIX_TEST_DIR")
local root = test .. "\\utf8names"
fs.mkdir(test)  -- made by the first scenario that runs
assert(host.rmtree(root))
assert_eq(fs.mkdir(root), nil, "mkdir of the root")

-- The module's fs copies the tree: the host's own interpreter cannot name it.
local mod = package.cpath:match("^(.*)[/\\]bin[/\\]%?%.dll$")
local folder = root .. "\\Grüße"
local tmp = root .. "\\Temp 日本"
for _, dir in ipairs {folder, tmp} do assert_eq(fs.mkdir(dir), nil, "mkdir " .. dir) end
assert_eq(fs.copy(mod, folder .. "\\mod"), nil, "copy of the mod tree")

local child = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib\\utf8_names_child.lua"
local command = string.format('cmd.exe /c set "ZELVIX_UTF8_VALUE=Grüße 🐢"& set "ZÉLVIX_UTF8_NAME=é"& ' ..
                              'set "TMP=%s"& "%s" --profile --mod "%s" "%s"',
                              tmp, host.exepath(), folder .. "\\mod", child)
local ok, out = z.utils.runprocess(command)
assert_eq(ok, true, "the stand-in started")
assert_match(out, "testhost: scenario done", "the stand-in's run on the tree:\n" .. tostring(out) .. "\n")
assert(not out:find("Error"), "errors in the stand-in's run:\n" .. out)
