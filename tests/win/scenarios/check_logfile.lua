-- check(): it touches d:\test\log.txt without creating D:\test or emptying a
-- user's file; a missing folder is reported in the error dialog.
local z = require "Zelvix2Native"
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../lib/scenario.lua")
local function dialogsWith(text) return shared.dialogs_with(text, "win32") end
local MISSING = "hLogFile d:\\test\\log.txt not possible"

assert(host.rmtree("D:\\test"))
assert_eq(select("#", z.check()), 0, "check results")
assert_eq(dialogsWith(MISSING), 1, "dialog without the folder")
assert_eq(z.fs.stat("D:\\test"), nil, "no folder made")

-- A user's file keeps its contents.
assert_eq(z.fs.mkdir("D:\\test"), nil, "folder made")
local f = assert(io.open("D:\\test\\log.txt", "wb")); f:write("keep me"); f:close()
z.check()
assert_eq(dialogsWith(MISSING), 1, "no dialog with the file there")
f = assert(io.open("D:\\test\\log.txt", "rb")); local text = f:read("*a"); f:close()
assert_eq(text, "keep me", "the file's contents after check")
assert(host.rmtree("D:\\test"))
