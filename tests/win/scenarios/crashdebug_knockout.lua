-- testhost: --set stdout=capture --knockout @
-- each: crash_assert crash_fiopen crash_wopen
-- Without one of the three sites crashdebug() answers 1 with the step's
-- message and " CrashDebug install failed!" as dialogs. The steps before the
-- missing one are placed and stay in place; every later call answers 1
-- again, places nothing a second time and only logs the still missing step,
-- without another dialog.
local z = require "Zelvix2Native"
local site = host.knockouts()[1]

local record = {
  crash_assert = "fragCode_find_AssertFunction",
  crash_fiopen = "fragCode_find_std__Fiopen_wopen",
  crash_wopen = "fragCode_find__wopen",
}
-- Which of the three steps are in place after the first call.
local placedSteps = {
  crash_assert = {assert_call = false, fiopen = false, wfopen = false},
  crash_fiopen = {assert_call = true, fiopen = false, wfopen = false},
  crash_wopen = {assert_call = true, fiopen = true, wfopen = false},
}

local root = os.getenv("ZELVIX_TEST_DIR")
local dir = root .. "\\crashdebug_" .. site
z.fs.mkdir(root)
assert(host.rmtree(dir))
assert_eq(z.fs.mkdir(dir), nil, "mkdir of the scenario's folder")
local file = dir .. "\\data.txt"
host.crash_write(file, "data")

local mark = #host.stdout()
local function printed()
  local all = host.stdout()
  local new = all:sub(mark + 1)
  mark = #all
  return new
end

local function newDialogs(since)
  local out = {}
  for i, d in ipairs(host.dialogs()) do
    if i > since then out[#out + 1] = d.text end
  end
  return out
end

local original = host.crash_patches()
local dialogs0 = #host.dialogs()

-- ---- the first call: 1 and two dialogs ---------------------------------------------------------
assert_eq(z.crashdebug(), 1, "first crashdebug")
local shown = newDialogs(dialogs0)
assert_eq(#shown, 2, "dialogs of the failed installation")
assert(shown[1]:find(record[site], 1, true), "first dialog names the step: " .. shown[1])
assert(shown[2]:find(" CrashDebug install failed!", 1, true), "second dialog: " .. shown[2])
local out = printed()
assert(not out:find("CrashDebug install success", 1, true), "no success line")

local first = host.crash_patches()
local want = placedSteps[site]
assert_eq(first.assert_call ~= original.assert_call, want.assert_call, "assert call redirected")
assert_eq(first.fiopen_jump_op == 0xE9, want.fiopen, "import jump redirected")
assert_eq(first.wfopen_slot ~= original.wfopen_slot, want.wfopen, "_wfopen slot rewritten")

-- ---- retries: 1, no dialog, only log lines, nothing placed again --------------------------------------
for call = 2, 4 do
  assert_eq(z.crashdebug(), 1, "crashdebug call " .. call)
  assert_eq(#host.dialogs(), dialogs0 + 2, "dialogs after call " .. call)
  assert_eq(printed(), record[site] .. " still not found\n CrashDebug install failed!\n", "logged by call " .. call)
  local now = host.crash_patches()
  for _, k in ipairs({"assert_call", "fiopen_jump_op", "fiopen_jump_to", "wfopen_slot"}) do
    assert_eq(now[k], first[k], "call " .. call .. " leaves " .. k)
  end
end

-- ---- the hooks in place work: not installed, so no "Test" in the ring -----------------------------
if site == "crash_wopen" then
  assert_eq(host.crash_open(file, "fiopen"), "data", "open through the hooked opener")
  host.crash_assert("after a partial installation")
  assert_eq(printed(), "Last seen opened file: " .. file .. "\nLast 1 files: \n" .. file .. "\n\n",
            "the report of a partial installation")
elseif site == "crash_fiopen" then
  assert_eq(host.crash_open(file, "wfopen"), "data", "open through _wfopen, not traced")
  local text = host.crash_assert("only the assert hook", "x.cpp")
  assert(text:find("CrashDebug assert hook: \n", 1, true), "the frame is written: " .. text)
  assert_eq(printed(), "", "no file block: nothing was traced")
else
  assert_eq(host.crash_open(file, "wfopen"), "data", "open through _wfopen")
  assert_eq(host.crash_open(file, "fiopen"), "data", "open through the opener")
  assert_eq(host.crash_patches().fiopen_jump_op, 0xFF, "the import jump is the host's")
end
