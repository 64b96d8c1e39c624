-- testhost: --set stdout=capture
-- crashdebug() installs the crash diagnostics once (0, then 2 at every later
-- call, from anywhere); from then on every file the host opens through its
-- library's wide opener or through _wfopen is traced, and the host's assert
-- report names the last 20 of them, oldest first, on standard output, inside
-- a frame written to the host's own stream through the host's own writer.
local z = require "Zelvix2Native"
local startupDialogs = #host.dialogs()  -- the stand-in lacks some game parts

local root = os.getenv("ZELVIX_TEST_DIR")
local dir = root .. "\\crashdebug"
z.fs.mkdir(root)  -- made by the first scenario that runs
assert(host.rmtree(dir))
assert_eq(z.fs.mkdir(dir), nil, "mkdir of the scenario's folder")

local HYPHENS = string.rep("-", 62) .. "\n"
local FRAME = "\n" .. HYPHENS .. "CrashDebug assert hook: \n" .. HYPHENS .. "Normal assert follows:\n\n"

local mark = 0
-- What the module and the host wrote to standard output since the last call.
local function printed()
  local all = host.stdout()
  local new = all:sub(mark + 1)
  mark = #all
  return new
end

-- The report's file block for these names (the last one is the last seen).
local function file_block(names)
  return "Last seen opened file: " .. names[#names] .. "\nLast " .. #names .. " files: \n" ..
      table.concat(names, "\n") .. "\n\n"
end

local function make(name, contents)
  host.crash_write(dir .. "\\" .. name, contents)
  return dir .. "\\" .. name
end

local alpha = make("alpha.txt", "alpha contents")

-- ---- before: the host's own path, nothing traced ----------------------------------
printed()
assert_eq(host.crash_assert("before", "game.cpp"), "before\n  at game.cpp", "the host's assert text")
local _, bad = host.crash_assert(nil)
assert_eq(bad, true, "the host's own writer is handed a null message")
assert_eq(host.crash_open(alpha, "fiopen"), "alpha contents", "open through the library's opener")
assert_eq(host.crash_open(alpha, "wfopen"), "alpha contents", "open through _wfopen")
assert_eq(printed(), "", "nothing printed before the installation")
local original = host.crash_patches()
assert_eq(original.assert_call, original.host_stream_write, "the assert call reaches the host's writer")
assert_eq(original.fiopen_jump_op, 0xFF, "the opener's import jump")

-- ---- installation ---------------------------------------------------------------------
local r = z.crashdebug()
assert_eq(type(r), "number", "crashdebug's result type")
assert_eq(r, 0, "first crashdebug")
assert_eq(printed(), "CrashDebug install success... Please start a game\n", "printed by the installation")
local placed = host.crash_patches()
assert(placed.assert_call ~= original.assert_call, "the assert call is redirected")
assert_eq(placed.fiopen_jump_op, 0xE9, "the import jump now jumps to the hook")
assert(placed.wfopen_slot ~= original.wfopen_slot, "the _wfopen slot holds the hook")

-- Right after it the ring holds only "Test", and no file was seen: no file block.
assert_eq(host.crash_assert("first", "a.cpp"), FRAME .. "first\n  at a.cpp", "the framed assert text")
assert_eq(printed(), "", "no trace lines before any file was opened")

-- ---- opens through both functions, in order ---------------------------------------------
local calls0 = host.crash_fiopen_seen()
local opened = {"Test"}
for i, via in ipairs({"fiopen", "wfopen", "wfopen", "fiopen", "fiopen"}) do
  local contents = "file " .. i .. " through " .. via
  local path = make("open" .. i .. ".txt", contents)
  assert_eq(host.crash_open(path, via), contents, "contents through the hooked " .. via)
  opened[#opened + 1] = path
end
local calls, mode, prot = host.crash_fiopen_seen()
assert_eq(calls - calls0, 3, "opens that reached the library's opener")
assert_eq(mode, 0x21, "the opener's mode, unchanged")
assert_eq(prot, 0x40, "the opener's sharing flag, unchanged")
assert_eq(host.crash_assert("second", "b.cpp"), FRAME .. "second\n  at b.cpp", "the framed assert text")
assert_eq(printed(), file_block(opened), "the report after five opens")

-- A file that cannot be opened is traced too, and the host gets its null.
local missing = dir .. "\\no such file.txt"
assert_eq(host.crash_open(missing, "wfopen"), nil, "a missing file through _wfopen")
assert_eq(host.crash_open(missing, "fiopen"), nil, "a missing file through the opener")
opened[#opened + 1] = missing
opened[#opened + 1] = missing
host.crash_assert("third")
assert_eq(printed(), file_block(opened), "failed opens are traced")

-- ---- the ring keeps the last 20 ------------------------------------------------------------
local many = {}
for i = 1, 25 do
  local path = make(string.format("many%02d.txt", i), "m" .. i)
  assert_eq(host.crash_open(path, i % 2 == 0 and "fiopen" or "wfopen"), "m" .. i, "open " .. i)
  many[#many + 1] = path
end
host.crash_assert("ring")
assert_eq(printed(), file_block({table.unpack(many, 6, 25)}), "after 25 opens: the 6th to the 25th")

-- ---- names: non-ASCII, ill-formed, empty ---------------------------------------------------------
local function last_seen(what)
  host.crash_assert("names")
  local text = printed()
  local name = text:match("^Last seen opened file: ([^\n]*)\n")
  assert(name, what .. ": no file block in " .. string.format("%q", text))
  return name
end
local cases = {
  -- name, how the host opens it, contents (nil: the open fails), traced as
  {dir .. "\\Straße ünd €🚌.txt", "fiopen", "non-ASCII", dir .. "\\Straße ünd €🚌.txt"},
  {dir .. "\\日本語.txt", "wfopen", "wide", dir .. "\\日本語.txt"},
  {{0x61, 0xD800, 0x62}, "wfopen", nil, "a\xEF\xBF\xBDb"},  -- a lone surrogate is replaced
  {"", "wfopen", nil, "?"},
  {"", "fiopen", nil, "?"},
}
for _, c in ipairs(cases) do
  local what = string.format("%s through %s", type(c[1]) == "string" and string.format("%q", c[1]) or "units", c[2])
  if c[3] then host.crash_write(c[1], c[3]) end
  assert_eq(host.crash_open(c[1], c[2]), c[3], what .. ": contents")
  assert_eq(last_seen(what), c[4], what .. ": traced as")
end

-- A null message reaches the report's frame but not the host's writer.
local text, nullbad = host.crash_assert(nil)
assert_eq(text, FRAME .. "\n  at host.cpp", "the frame around a null message")
assert_eq(nullbad, false, "the module hands the host's writer no null")
printed()

-- ---- later calls: 2 from anywhere, nothing placed again ---------------------------------------
local twice = "CrashDebug can't be installed twice\n"
assert_eq(z.crashdebug(), 2, "second crashdebug")
assert_eq(printed(), twice, "printed by the second call")
assert_eq(coroutine.wrap(function() return z.crashdebug("ignored", {}) end)(), 2, "from a coroutine")
assert_eq(host.runstate('return require("Zelvix2Native").crashdebug()'), "2", "from another state")
local fromFinalizer
setmetatable({}, {__gc = function() fromFinalizer = z.crashdebug() end})
collectgarbage()
collectgarbage()
assert_eq(fromFinalizer, 2, "from a finalizer")
assert_eq(printed(), twice:rep(3), "printed by those calls")
local after = host.crash_patches()
for _, k in ipairs({"assert_call", "fiopen_jump_op", "fiopen_jump_to", "wfopen_slot"}) do
  assert_eq(after[k], placed[k], "unchanged by the later calls: " .. k)
end
assert_eq(#host.dialogs(), startupDialogs, "dialogs after the start-up's")
