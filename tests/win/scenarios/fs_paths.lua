-- fs on Windows paths: names outside ASCII, paths beyond the classic limit,
-- trailing separators, stat's drive number and error texts, listings,
-- realpath, and moves between drives C: and D:.
local z = require "Zelvix2Native"
local fs = z.fs
local root = os.getenv("ZELVIX_TEST_DIR") .. "\\fs"

-- A fresh tree for this run.
local function rmtree(p) assert(host.rmtree(p)) end
rmtree(root)
fs.mkdir(os.getenv("ZELVIX_TEST_DIR"))  -- made by the first scenario that runs
assert_eq(fs.mkdir(root), nil, "mkdir of a new folder")
assert_eq(type(fs.mkdir(root)), "string", "mkdir of an existing folder gives a message")

-- Writes a file through the module's copy of another file: io.open of the
-- host takes ANSI names, so non-ASCII files are made by copy and rename.
local seed = root .. "\\seed.txt"
local f = assert(io.open(seed, "wb")); f:write("zelvix"); f:close()

local names = {
  {"café.txt", "two-byte letters"},
  {"日本語.txt", "three-byte letters"},
  {"🐢.txt", "a letter outside the basic plane"},
}
for _, n in ipairs(names) do
  local p = root .. "\\" .. n[1]
  assert_eq(fs.copy(seed, p), nil, "copy to " .. n[2])
  local st = fs.stat(p)
  assert(st, "stat of " .. n[2])
  assert_eq(st.size, 6, "size of " .. n[2])
  assert_eq(st.dev, 25, "drive Z: of " .. n[2])
end
local listed = {}
for name, kind in fs.dir(root) do listed[name] = kind end
for _, n in ipairs(names) do assert_eq(listed[n[1]], 0, "listed " .. n[2]) end

-- Trailing separators name the folder itself.
for _, suffix in ipairs {"", "\\", "/", "\\\\"} do
  local st = fs.stat(root .. suffix)
  assert(st, "stat of the folder with " .. string.format("%q", suffix))
end
assert(fs.stat("C:\\"), "stat of a drive root")
assert_eq(fs.stat("C:\\").dev, 2, "drive number of C:")

-- Errors: texts of the run-time library, and the conversion failures.
local none, msg = fs.stat(root .. "\\missing")
assert_eq(none, nil, "stat of a missing file")
assert_eq(msg, "No such file or directory", "its message")
for _, bad in ipairs {"", "a\xC3", "\xff\xfe"} do
  local r, m = fs.stat(bad)
  assert_eq(r, nil, "stat of " .. string.format("%q", bad))
  assert_eq(m, "UTF8toNT failed", "message for " .. string.format("%q", bad))
end
assert_eq(fs.realpath(""), nil, "realpath of an empty text")
assert_eq(type(fs.rename(root .. "\\missing", root .. "\\other")), "string", "rename of a missing file")

-- A listing of a missing folder is empty; a step after its end raises.
local it, state = fs.dir(root .. "\\missing")
local n = 0
for _ in it, state do n = n + 1 end
assert_eq(n, 0, "entries of a missing folder")
local ok, err = pcall(it, state)
assert_eq(ok, false, "step after the end")
assert_match(err, "Iterator invalid", "its message")

-- Paths longer than the classic 260 units: a chain of folders to about 400.
local long = root
local seg = string.rep("ä", 20)  -- 20 units, 40 bytes
while #long < 700 do
  long = long .. "\\" .. seg
  assert_eq(fs.mkdir(long), nil, "mkdir at " .. #long .. " bytes")
end
local deep = long .. "\\deep.txt"
assert_eq(fs.copy(seed, deep), nil, "copy into the long path")
assert_eq(fs.stat(deep).size, 6, "stat in the long path")
local real = fs.realpath(deep)
assert(real, "realpath in the long path")
assert_eq(real:sub(1, 4) ~= "\\\\?\\", true, "realpath without the long-path prefix")
assert_match(real, "deep%.txt$", "realpath ends in the file")
local count = 0
for name in fs.dir(long) do if name == "deep.txt" then count = count + 1 end end
assert_eq(count, 1, "listing in the long path")
assert_eq(fs.rename(deep, long .. "\\moved.txt"), nil, "rename in the long path")
assert_eq(fs.stat(long .. "\\moved.txt").size, 6, "renamed file")

-- realpath: the drive-letter form of an existing path, nil for a missing one.
assert_eq(fs.realpath(root .. "\\missing"), nil, "realpath of a missing path")
local r = fs.realpath(root .. "\\.\\café.txt")
assert_match(r, "\\café%.txt$", "realpath of a non-ASCII name")

-- Moves between drives: D: is another folder, so another volume.
local dtree = "D:\\zelvix-move"
rmtree(dtree)
rmtree("D:\\zelvix-file.txt")
local src = root .. "\\tree"
assert_eq(fs.mkdir(src), nil, "source tree")
assert_eq(fs.copy(seed, src .. "\\inner.txt"), nil, "file in the source tree")
assert_eq(fs.move(src, dtree), nil, "move of a folder to D:")
assert_eq(fs.stat(src), nil, "source folder gone")
assert_eq(fs.stat(dtree .. "\\inner.txt").size, 6, "tree on D:")
assert_eq(fs.stat(dtree).dev, 3, "drive number of D:")
assert_eq(fs.move(names and root .. "\\café.txt", "D:\\zelvix-file.txt"), nil, "move of a file to D:")
assert_eq(fs.stat("D:\\zelvix-file.txt").size, 6, "file on D:")
-- rename alone never copies: between drives it reports the cross-device link
assert_eq(fs.mkdir(src), nil, "second source tree")
local rmsg = fs.rename(src, "D:\\zelvix-rename")
assert_eq(type(rmsg), "string", "rename of a folder to D: fails (D: must lie on another file system)")
assert_eq(fs.stat("D:\\zelvix-rename"), nil, "nothing on D: after the failed rename")
assert(fs.stat(src), "source kept after the failed rename")

for _, p in ipairs {dtree, "D:\\zelvix-file.txt", "D:\\zelvix-rename", root} do rmtree(p) end
