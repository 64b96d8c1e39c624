-- fs.copy and fs.move of whole trees on Windows: copies over existing files
-- and folders on one drive, trees deeper than the classic path limit, a
-- move to another drive that fails part-way, and the error texts of
-- refused renames and moves (the texts Linux gives).
local z = require "Zelvix2Native"
local fs = z.fs
local root = os.getenv("ZELVIX_TEST_DIR") .. "\\fs_trees"
local droot = "D:\\zelvix-trees"

local function rmtree(p) assert(host.rmtree(p)) end
rmtree(root)
rmtree(droot)
fs.mkdir(os.getenv("ZELVIX_TEST_DIR"))  -- made by the first scenario that runs
assert_eq(fs.mkdir(root), nil, "scenario folder")
assert_eq(fs.mkdir(droot), nil, "scenario folder on D:")

-- The host's io.open takes short ASCII paths only: files are written there
-- and copied to where they belong.
local function write(p, text)
  local f = assert(io.open(p, "wb"))
  f:write(text)
  f:close()
end
local function read(p)
  local f = assert(io.open(p, "rb"))
  local text = f:read("*a")
  f:close()
  return text
end
local seeds = {}
local function seed(text)
  if not seeds[text] then
    seeds[text] = root .. "\\seed" .. #text .. ".txt"
    write(seeds[text], text)
  end
  return seeds[text]
end

-- Every entry below dir as relative path -> size (-1 for a folder).
local function snapshot(dir)
  local out = {}
  local function walk(rel)
    for name, kind in fs.dir(dir .. rel) do
      local p = rel .. "\\" .. name
      if kind == 2 then
        out[p] = -1
        walk(p)
      else
        out[p] = assert(fs.stat(dir .. p), p).size
      end
    end
  end
  walk("")
  return out
end
local function same(got, want, what)
  for p, size in pairs(want) do assert_eq(got[p], size, what .. ": " .. p) end
  for p in pairs(got) do assert(want[p], what .. ": unexpected " .. p) end
end

-- Copies over existing files and folders on one drive refresh them.
local a, b = root .. "\\a.txt", root .. "\\b.txt"
write(a, "one")
assert_eq(fs.copy(a, b), nil, "first copy of a file")
write(a, "three")
assert_eq(fs.copy(a, b), nil, "copy over an existing file")
assert_eq(read(b), "three", "contents of the overwritten file")
local src, dst = root .. "\\src", root .. "\\dst"
assert_eq(fs.mkdir(src), nil, "source folder")
assert_eq(fs.mkdir(src .. "\\sub"), nil, "source subfolder")
write(src .. "\\sub\\f.txt", "old")
assert_eq(fs.copy(src, dst), nil, "first copy of a folder")
write(src .. "\\sub\\f.txt", "newer")
write(src .. "\\g.txt", "added")
assert_eq(fs.copy(src, dst), nil, "copy over an existing folder")
assert_eq(read(dst .. "\\sub\\f.txt"), "newer", "refreshed file in the folder")
assert_eq(read(dst .. "\\g.txt"), "added", "new file in the folder")
assert_eq(fs.copy(a, a), "File exists", "copy of a file onto itself")
assert_eq(fs.copy(src, src .. "\\sub\\x"), "cannot copy a directory into itself", "copy into itself")

-- A tree of 14 entries whose deepest path is about 380 units: folders of
-- 40 units, a file at each level.
local tree = root .. "\\deep"
local want = {}
local rel = ""
assert_eq(fs.mkdir(tree), nil, "deep tree")
for level = 1, 7 do
  rel = rel .. "\\" .. string.rep(string.char(96 + level), 40)
  assert_eq(fs.mkdir(tree .. rel), nil, "folder at level " .. level)
  want[rel] = -1
  local file = rel .. "\\file" .. level .. ".txt"
  assert_eq(fs.copy(seed(string.rep("x", level)), tree .. file), nil, "file at level " .. level)
  want[file] = level
end
assert(#(tree .. rel) > 300, "the tree passes the classic limit")
same(snapshot(tree), want, "deep tree as made")

local copy = root .. "\\deepcopy"
assert_eq(fs.copy(tree, copy), nil, "copy of the deep tree")
same(snapshot(copy), want, "deep copy")
assert_eq(fs.copy(tree, copy), nil, "copy of the deep tree over its copy")
same(snapshot(copy), want, "deep copy copied again")
assert_eq(fs.move(copy, droot .. "\\moved"), nil, "move of the deep tree to D:")
assert_eq(fs.stat(copy), nil, "source of the move gone")
same(snapshot(droot .. "\\moved"), want, "deep tree moved to D:")
assert_eq(fs.move(droot .. "\\moved", root .. "\\back"), nil, "move of the deep tree back from D:")
same(snapshot(root .. "\\back"), want, "deep tree moved back")

-- A move to another drive that fails part-way: the target on D: holds a
-- file where the tree has a folder, met after the other entries (the
-- system lists names in order), and a file the tree has too. The source
-- stays whole, and D: keeps exactly what it held before.
local part = root .. "\\part"
local pwant = {}
assert_eq(fs.mkdir(part), nil, "tree of the failing move")
for _, dir in ipairs {"\\sub", "\\zz"} do
  assert_eq(fs.mkdir(part .. dir), nil, "folder " .. dir)
  pwant[dir] = -1
end
for i, name in ipairs {"\\1.txt", "\\2.txt", "\\sub\\3.txt", "\\sub\\4.txt", "\\zz\\5.txt"} do
  assert_eq(fs.copy(seed(string.rep("y", i + 10)), part .. name), nil, name)
  pwant[name] = i + 10
end
local target = droot .. "\\part"
assert_eq(fs.mkdir(target), nil, "target on D:")
write(target .. "\\zz", "kept")
write(target .. "\\1.txt", "old one")
assert_eq(fs.move(part, target), "Is a directory", "move of a folder onto a file on D:")
same(snapshot(part), pwant, "source after the failed move")
same(snapshot(target), {["\\zz"] = 4, ["\\1.txt"] = 7}, "D: after the failed move")
assert_eq(read(target .. "\\1.txt"), "old one", "file on D: after the failed move")

-- Refusals read as on Linux.
local missing = root .. "\\missing"
local errors = {
  {"rename of a missing file", fs.rename, missing, root .. "\\x", "No such file or directory"},
  {"move of a missing file", fs.move, missing, root .. "\\x", "No such file or directory"},
  {"rename into a missing folder", fs.rename, a, missing .. "\\x", "No such file or directory"},
  {"rename of a folder onto a non-empty one", fs.rename, src, dst, "Directory not empty"},
  {"rename of a file onto a folder", fs.rename, a, dst, "Is a directory"},
  {"rename of a folder onto a file", fs.rename, src, a, "Not a directory"},
  {"copy of a missing file", fs.copy, missing, root .. "\\x", "No such file or directory"},
  {"copy into a missing folder", fs.copy, a, missing .. "\\x", "No such file or directory"},
  {"copy of a folder onto a file", fs.copy, src, a, "Is a directory"},
  {"rename of a folder to D:", fs.rename, src, droot .. "\\x", "Invalid cross-device link"},
}
for _, e in ipairs(errors) do
  assert_eq(e[2](e[3], e[4]), e[5], e[1])
end
assert(fs.stat(src) and fs.stat(a), "sources kept after the refusals")
-- A folder renamed onto an empty one replaces it, as on Linux.
assert_eq(fs.mkdir(root .. "\\empty"), nil, "empty folder")
assert_eq(fs.rename(dst, root .. "\\empty"), nil, "rename of a folder onto an empty one")
assert_eq(read(root .. "\\empty\\g.txt"), "added", "renamed folder")

-- A listing of a path too long for the listing runs zero times.
local n = 0
for _ in fs.dir(root .. "\\" .. string.rep("q", 4100)) do n = n + 1 end
assert_eq(n, 0, "steps of a listing of a path over 4,095 units")

rmtree(root)
rmtree(droot)
