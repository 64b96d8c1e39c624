-- Run by utf8_names.lua in a stand-in whose mod tree lies under "...\Grüße\mod"
-- and whose temporary folder is "...\Temp 日本": the module's states start
-- there and their interpreter takes UTF-8 names for files, programs,
-- libraries and variables, and refuses names that are not UTF-8.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "wingame.lua")
local MAIN, GAME = "Zelvix Main LUA", "Zelvix Game Env"
local z = lib.start()
host.close_mod_screen(host.open_mod_screen {mods = {}})  -- the first report makes the main state
assert_eq(lib.listed(z, MAIN), 1, "the module's main state")
assert_eq(host.load_game {mods = {{"alpha", 1}}}, true, "a game, with its state")
assert_eq(lib.listed(z, GAME), 1, "the game state")

-- Each state: its start script ran (a require through package.path), and the
-- module loads through package.loadlib and through require of package.cpath.
-- A failed check is kept as a line of the state's report.
local prelude = [[
local report = {}
local function check(what, ok, detail)
  if not ok then report[#report + 1] = what .. ": " .. tostring(detail) end
end
local base = ZelvixLuaState_BasePath
check("base path under the folder", base:find("\\Grüße\\mod$") ~= nil, base)
check("start script", type(zelvixenv) == "table" and zelvixenv.base == base, type(zelvixenv))
local Z, err = package.loadlib(base .. "\\bin\\Zelvix2Native.dll", "luaopen_Zelvix2Native")
check("package.loadlib", Z, err)
Z = Z and Z()
package.cpath = base .. "\\bin\\?.dll"
local okc, m = pcall(require, "Zelvix2Native")
check("require of the library", okc and type(m) == "table", m)
Z = type(m) == "table" and m or Z
-- Without the module the checks still run, and the report is the error.
local none = function() end
local fs = type(Z) == "table" and Z.fs or {mkdir = none, stat = none, dir = function() return none end}
local dir = base .. "\\ünï"
fs.mkdir(dir)
local function write(name, text)
  local f, e = io.open(name, "w")
  check("io.open of " .. name, f, e)
  if f then f:write(text) f:close() end
end
]]
local epilogue = [[
if type(Z) ~= "table" then error("no module; report:\n" .. table.concat(report, "\n")) end
Z.shareddata.set("utf8." .. ZelvixLuaStateID, table.concat(report, "\n"))
]]

z.LuaStates.runString(GAME, prelude .. [[
write(dir .. "\\gamemod.lua", "return 'from the game state'")
package.path = dir .. "\\?.lua;" .. package.path
local okr, r = pcall(require, "gamemod")
check("require in the game state", okr and r == "from the game state", r)
]] .. epilogue)

z.LuaStates.runString(MAIN, prelude .. [[
local file = dir .. "\\probé.lua"
write(file, "local n = ... return (tonumber(n) or 0) + 41\n-- second line\n")
local lines = {}
local okl, el = pcall(function() for l in io.lines(file) do lines[#lines + 1] = l end end)
check("io.lines", okl and #lines == 2 and lines[2] == "-- second line", el or #lines)
local okd, d = pcall(dofile, file)
check("dofile", okd and d == 41, d)
local chunk, el2 = loadfile(file)
check("loadfile", chunk and chunk(1) == 42, el2)
package.path = dir .. "\\?.lua;" .. package.path
local okr, r = pcall(require, "probé")
check("require", okr and r == 41, r)
local p, ep = io.popen('cmd.exe /c type "' .. file .. '"')
local text = p and p:read("*a")
if p then p:close() end
check("io.popen", text and text:find("second line", 1, true), ep or text)

local moved = dir .. "\\moved ü.lua"
local okm, em = os.rename(file, moved)
check("os.rename", okm and fs.stat(moved) and not fs.stat(file), em)
local okrm, erm = os.remove(moved)
check("os.remove", okrm and not fs.stat(moved), erm)

local tmp = os.tmpname()
check("os.tmpname in the temporary folder", tmp:find("\\Temp 日本\\", 1, true), tmp)
check("os.tmpname makes its file", fs.stat(tmp), tmp)
check("os.remove of the temporary file", os.remove(tmp), tmp)

-- A file renamed onto an existing file replaces it, as on other systems,
-- also onto the file that os.tmpname made (the Lua suite's files.lua does so).
local function read(name)
  local f = io.open(name, "rb")
  local text = f and f:read("*a")
  if f then f:close() end
  return text
end
local first, second = dir .. "\\first.txt", dir .. "\\second.txt"
write(first, "first")
write(second, "second")
local okr, er = os.rename(first, second)
check("os.rename onto a file", okr and read(second) == "first" and not fs.stat(first), er or read(second))
local tmp2 = os.tmpname()
local okt, et = os.rename(second, tmp2)
check("os.rename onto os.tmpname()", okt == true and read(tmp2) == "first" and not fs.stat(second), et)
os.remove(tmp2)
local okn, en = os.rename(dir .. "\\none", tmp2)
check("os.rename of a missing file", okn == nil and tostring(en):find("No such file", 1, true), en)

-- Names past the classic limit of 260 units.
local long = dir
while #long < 320 do
  long = long .. "\\" .. string.rep("l", 60)
  fs.mkdir(long)
end
local chunk = long .. "\\chunk.lua"
write(chunk, "return 40 + 2")
local okc2, c2 = pcall(dofile, chunk)
check("dofile of a long name", okc2 and c2 == 42, c2)
local longMoved = long .. "\\moved.lua"
local okm2, em2 = os.rename(chunk, longMoved)
check("os.rename of a long name", okm2 and read(longMoved) == "return 40 + 2", em2)
local okrm2, erm2 = os.remove(longMoved)
check("os.remove of a long name", okrm2 and not fs.stat(longMoved), erm2)
fs.copy(os.getenv("SystemRoot") .. "\\system32\\version.dll", long .. "\\library.dll")
local okl, el = package.loadlib(long .. "\\library.dll", "*")
check("package.loadlib of a long name", okl, el)

check("os.getenv of a value", os.getenv("ZELVIX_UTF8_VALUE") == "Grüße 🐢", os.getenv("ZELVIX_UTF8_VALUE"))
check("os.getenv of a name", os.getenv("ZÉLVIX_UTF8_NAME") == "é", os.getenv("ZÉLVIX_UTF8_NAME"))

-- Names that are not UTF-8 (a lone continuation byte, a cut sequence, a
-- Latin-1 letter) name no file: nil and a message that says why (not that
-- some other name is missing), and nothing is made.
for _, bad in ipairs {"\x80", "\xC3", "caf\xE9"} do
  local name = dir .. "\\" .. bad .. ".lua"
  local cases = {
    {"io.open", io.open(name, "w")},
    {"os.remove", os.remove(name)},
    {"os.rename", os.rename(dir .. "\\none", name)},
    {"loadfile", loadfile(name)},
    {"package.loadlib", package.loadlib(name, "luaopen_x")},
    {"io.popen", io.popen(bad)},
    {"os.getenv", os.getenv(bad)},
  }
  for _, c in ipairs(cases) do
    check(c[1] .. " of " .. string.format("%q", bad), c[2] == nil and type(c[3]) == "string" and
          not c[3]:find("No such file", 1, true), c[3])
  end
end
local names = {}
for name in fs.dir(dir) do names[#names + 1] = name end
table.sort(names)
check("nothing made under other names", table.concat(names, "|") == "gamemod.lua|" .. string.rep("l", 60),
      table.concat(names, "|"))
]] .. epilogue)

assert_eq(z.shareddata.get("utf8.GAME"), "", "the game state's report")
assert_eq(z.shareddata.get("utf8.MAINLUA"), "", "the main state's report")
