-- testhost: --set stdout=capture
-- crashdebug() asked from several threads at once installs once. Host
-- threads open files through both hooked functions at once while the
-- host's assert path runs on this thread: every open reaches the host's
-- function once and reads its own file, every report keeps its frame, and
-- the ring ends with 20 whole names of the opened files.
local z = require "Zelvix2Native"

local root = os.getenv("ZELVIX_TEST_DIR")
local dir = root .. "\\crashdebug_threads"
z.fs.mkdir(root)
assert(host.rmtree(dir))
assert_eq(z.fs.mkdir(dir), nil, "mkdir of the scenario's folder")

local files, known = {}, {}
for i = 1, 13 do
  -- names of different lengths, some beyond a short text's 15 bytes
  local name = dir .. "\\" .. string.rep("n", i) .. i .. (i % 3 == 0 and "-ü.txt" or ".txt")
  local contents = string.rep("c" .. i, i * 50)
  host.crash_write(name, contents)
  files[#files + 1] = {name = name, contents = contents}
  known[name] = true
end

-- States on several threads ask at the same moment: one installs, the
-- others find it installed.
local mark0 = #host.stdout()
local results = host.crash_install_threads(8)
table.sort(results)
assert_eq(table.concat(results, " "), "0 2 2 2 2 2 2 2", "results of the simultaneous calls")
local said = host.stdout():sub(mark0 + 1)
local function lines_of(text, line)
  local n = 0
  for l in text:gmatch("([^\n]*)\n") do
    if l == line then n = n + 1 end
  end
  return n
end
assert_eq(lines_of(said, "CrashDebug install success... Please start a game"), 1, "success lines")
assert_eq(lines_of(said, "CrashDebug can't be installed twice"), 7, "lines of the later calls")
assert_eq(z.crashdebug(), 2, "crashdebug in this state")
-- The assert call leads to the hook once: a second placement would make
-- the hook's own stub the game's writer.
assert_eq(host.crash_assert("once", "c.cpp"), "\n" .. string.rep("-", 62) .. "\nCrashDebug assert hook: \n" ..
          string.rep("-", 62) .. "\nNormal assert follows:\n\nonce\n  at c.cpp", "one frame around the message")
local calls0 = host.crash_fiopen_seen()
local THREADS, ROUNDS, REPORTS = 8, 400, 40
local bad, opens, badReports = host.crash_open_threads(files, THREADS, ROUNDS, REPORTS)
assert_eq(opens, THREADS * ROUNDS, "opens made")
assert_eq(bad, 0, "opens that failed or read another file")
assert_eq(badReports, 0, "reports with a broken frame")
local calls = host.crash_fiopen_seen()
assert_eq(calls - calls0, THREADS * ROUNDS / 2, "opens that reached the library's opener")

local mark = #host.stdout()
host.crash_assert("after the threads")
local report = host.stdout():sub(mark + 1)
local last, count, rest = report:match("^Last seen opened file: ([^\n]*)\nLast (%d+) files: \n(.*)$")
assert(last, "report: " .. report)
assert_eq(tonumber(count), 20, "names in the ring")
assert(known[last], "the last name is one of the files: " .. last)
local listed = {}
for name in rest:gmatch("([^\n]*)\n") do listed[#listed + 1] = name end
assert_eq(#listed, 21, "20 names and the closing empty line")
assert_eq(listed[21], "", "the closing empty line")
for i = 1, 20 do assert(known[listed[i]], "entry " .. i .. " is a whole name: " .. listed[i]) end
assert_eq(listed[20], last, "the newest entry is the last seen")
