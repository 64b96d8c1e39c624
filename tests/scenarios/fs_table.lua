-- also on: testhost_static
-- The module table's `fs` in a host state: a small tree is made, listed,
-- described, copied, renamed and moved, then removed again; wrong arguments
-- are errors that the host's pcall catches.
local startup = require "startup"
local z = startup.expect_loads()
local fs = z.fs
assert_eq(type(fs), "table", "module table entry fs")

local root = os.tmpname()
os.remove(root)
assert_eq(fs.mkdir(root), nil, "mkdir of the scenario's directory")
assert_eq(select("#", fs.mkdir(root .. "/sub")), 0, "results of a successful mkdir")
assert_eq(fs.mkdir(root .. "/sub"), "Success", "mkdir of an existing directory")
local f = assert(io.open(root .. "/sub/file", "w"))
f:write("hello")
f:close()

local seen = {}
for name, kind in fs.dir(root) do seen[#seen + 1] = name .. "=" .. kind end
assert_eq(table.concat(seen, ","), "sub=2", "listing of the root")
local it, d = fs.dir(root .. "/sub")
assert_eq(select(2, d:next()), 0, "kind of a file")
assert_eq(it(d), nil, "step after the end")
d:close()
local ok, msg = pcall(it, d)
assert_eq(ok, false, "step after close")
assert_contains(msg, "Iterator invalid, Null?", "step after close")

assert_eq(fs.stat(root .. "/sub/file").size, 5, "size of the file")
local none, why = fs.stat(root .. "/none")
assert_eq(none, nil, "stat of a missing path")
assert_eq(why, "No such file or directory", "stat of a missing path")
assert_eq(fs.realpath(root .. "/sub/../sub/file"), fs.realpath(root) .. "/sub/file", "realpath")

assert_eq(fs.copy(root .. "/sub", root .. "/copy"), nil, "copy")
assert_eq(fs.stat(root .. "/copy/file").size, 5, "copied file")
assert_eq(fs.copy(root .. "/sub", root .. "/sub/inner"), "cannot copy a directory into itself", "copy into itself")
assert_eq(fs.rename(root .. "/copy", root .. "/renamed", 1), nil, "rename")
assert_eq(fs.move(root .. "/renamed", root .. "/moved"), nil, "move")
assert_eq(fs.stat(root .. "/renamed"), nil, "source after move")

ok, msg = pcall(fs.stat, root .. "/sub\0file")
assert_eq(ok, false, "stat of a path with a zero byte")
assert_contains(msg, "path contains a zero byte", "stat of a path with a zero byte")
ok, msg = pcall(fs.copy, root, root .. "/x", "not a number")
assert_eq(ok, false, "copy with flags that are not a number")
assert_contains(msg, "bad argument #3", "copy with flags that are not a number")

for _, p in ipairs({"/moved/file", "/moved", "/sub/file", "/sub", ""}) do
  assert(os.remove(root .. p), "removing " .. root .. p)
end
assert_eq(#host.dialogs(), 0, "dialogs")
