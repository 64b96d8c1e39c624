-- testhost: --set feature_knockout=@
-- each: none tracktype_ro tracktype_rw
-- The writable track-type repository on the Windows host: the hook at the
-- host's read-only accessor call registers the read-write accessor beside
-- it, handing the host's constructors their key texts the game's way (a
-- temporary the constructor destroys) with the set-up's fourth argument as
-- it came, and destroying the key it was handed itself. A record that fails
-- is tried again at every doPatches, with one error box in all; what a run
-- placed or found is never run again.
local RO_MISSING = "Can't find scripting::SetupResourcesInterface res tracktype_ro"
local RW_MISSING = "Can't find scripting::SetupResourcesInterface res tracktype_rw"
local RW_NAME = "trackTypeRep_Zelvix2_RW"
local missing = host.setting("feature_knockout")

local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../lib/scenario.lua")
local function boxes(text) return shared.dialogs_with(text, "win32") end
local function count(text, part)
  local n, at = 0, 1
  while true do
    local s, e = text:find(part, at, true)
    if not s then return n end
    n, at = n + 1, e + 1
  end
end

-- One run of the host's resource set-up: the scripts' table, the editor's.
local function setup(key)
  local scripts, editor = {}, {}
  assert_eq(host.tracktype_setup(scripts, editor, key), true, "the set-up got the read-only accessor")
  return scripts, editor
end
local function expect_installed(installed)
  local scripts, editor = setup("trackTypeRep")
  assert_eq(scripts.trackTypeRep.kind, "ro", "scripts' own accessor")
  assert_eq(editor.trackTypeRep.kind, "rw", "the editor's accessor")
  if installed then
    assert_eq(scripts[RW_NAME] and scripts[RW_NAME].kind, "rw", "read-write accessor for scripts")
    assert_eq(scripts[RW_NAME].key, RW_NAME, "its key as the constructor read it")
    assert_eq(scripts[RW_NAME].flag, 0xa5, "the set-up's flag byte handed on")
    assert_eq(scripts.trackTypeRep.flag, 0xa5, "the set-up's flag byte handed on to the read-only constructor")
  else
    assert_eq(scripts[RW_NAME], nil, "read-write accessor for scripts")
  end
end

local z = require "Zelvix2Native"
z.setSettings({rendermode = 2, verbosity = 99})
local untouched = host.feature_bytes("tracktypes")
expect_installed(false)

if missing == "none" then
  z.doPatches()
  assert_eq(boxes(RO_MISSING) + boxes(RW_MISSING), 0, "error boxes")
  expect_installed(true)
  local placed = host.feature_bytes("tracktypes")
  assert(placed ~= untouched, "the read-only call was not redirected")

  -- Keys in place and on the heap, at the edges of both forms, reach the
  -- host's constructor whole; the read-write accessor is registered beside
  -- each.
  for _, len in ipairs {1, 15, 16, 31, 4095, 4096, 70000} do
    local key = ("k"):rep(len - 1) .. "!"
    local scripts = setup(key)
    assert_eq(scripts[key] and scripts[key].key, key, "key of " .. len .. " bytes")
    assert_eq(scripts[key].repo, true, "repository of the read-only accessor")
    assert_eq(scripts[RW_NAME] and scripts[RW_NAME].repo, true, "read-write accessor beside a key of " .. len)
  end

  -- Every key the host hands the hook is destroyed by it, every text the
  -- hook hands a constructor by that constructor: thousands of set-ups with
  -- a key on the heap leave the heaps' blocks in use where they were.
  local key = ("trackTypeRep/"):rep(700)  -- 9100 bytes
  for _ = 1, 200 do setup(key) end
  collectgarbage()
  local before = host.memory()
  local calls = host.tracktype_calls()
  for _ = 1, 3000 do setup(key) end
  collectgarbage()
  local grown = host.memory() - before
  assert(grown < 8 * 2^20, string.format("the heap grew by %.1f MiB over 3000 set-ups", grown / 2^20))
  local after = host.tracktype_calls()
  assert_eq(after.ro - calls.ro, 3000, "read-only constructor calls")
  assert_eq(after.rw - calls.rw, 6000, "read-write constructor calls: the editor's and the scripts'")

  -- Installed once: a later doPatches places nothing more.
  z.doPatches()
  assert(host.feature_bytes("tracktypes") == placed, "a later doPatches changed the sites")
  expect_installed(true)
else
  local message = missing == "tracktype_ro" and RO_MISSING or RW_MISSING
  -- A site the host does not have: one error box, a log line at each later try.
  z.doPatches()
  for i = 2, 3 do
    local out = host.stdout(z.doPatches)
    assert_eq(count(out, message), 1, "log lines of try " .. i)
  end
  assert_eq(boxes(message), 1, "error boxes after three tries")
  assert_eq(boxes(RO_MISSING) + boxes(RW_MISSING), 1, "error boxes of the other record")
  assert(host.feature_bytes("tracktypes") == untouched, "a site was written although the patch failed")
  expect_installed(false)

  if missing == "tracktype_ro" then
    -- The read-write constructor was found at the first try: from now on
    -- its site could vanish without harm, it is not looked for again.
    host.knock_out("tracktype_rw")
  end
  -- The missing site appears: the next doPatches finishes the patch.
  host.restore_site(missing)
  local out = host.stdout(z.doPatches)
  assert_eq(count(out, "Can't find"), 0, "log lines of the successful try")
  assert_eq(boxes(RO_MISSING) + boxes(RW_MISSING), 1, "error boxes after the successful try")
  expect_installed(true)
  local placed = host.feature_bytes("tracktypes")
  assert(placed ~= untouched, "the read-only call was not redirected")
  if missing == "tracktype_ro" then host.restore_site("tracktype_rw") end

  -- Installed: later tries place no other stub and show nothing.
  placed = host.feature_bytes("tracktypes")
  for _ = 1, 2 do
    out = host.stdout(z.doPatches)
    assert_eq(count(out, "tracktype"), 0, "log lines once installed")
  end
  assert(host.feature_bytes("tracktypes") == placed, "a later doPatches changed the sites")
  expect_installed(true)
end
