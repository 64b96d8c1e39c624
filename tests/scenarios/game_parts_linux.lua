-- The game parts that only the Windows host has, seen from the Linux host:
-- no workshop table, `crashdebug` answers 3 at every call and installs
-- nothing, the vehicle events stay off whatever the setting says, and none of
-- it shows a dialog or writes to the output.
-- also on: testhost_static
local startup = require "startup"
local z = startup.expect_loads()

assert_eq(z.dampf, nil, "workshop table")
assert_eq(type(z.crashdebug), "function", "crashdebug")
assert_eq(type(z.NewEventSystem), "table", "NewEventSystem")
assert_eq(type(z.NewEventSystem.isEnabled), "function", "NewEventSystem.isEnabled")

local function crashdebug_answers(call)
  local results = table.pack(call())
  assert_eq(results.n, 1, "number of crashdebug results")
  assert_eq(results[1], 3, "crashdebug result")
end
for _ = 1, 3 do crashdebug_answers(z.crashdebug) end
crashdebug_answers(coroutine.wrap(function() return z.crashdebug("ignored", {}) end))

assert_eq(z.NewEventSystem.isEnabled(), false, "vehicle events before the setting")
z.setSettings({newevents = true})
z.doPatches()
z.doPatches()
assert_eq(z.NewEventSystem.isEnabled(), false, "vehicle events after the setting and doPatches")
crashdebug_answers(z.crashdebug)

-- From a finalizer as well.
local fromFinalizer
setmetatable({}, {__gc = function() fromFinalizer = {z.crashdebug(), z.NewEventSystem.isEnabled()} end})
collectgarbage()
collectgarbage()
assert(fromFinalizer, "the finalizer did not run")
assert_eq(fromFinalizer[1], 3, "crashdebug from a finalizer")
assert_eq(fromFinalizer[2], false, "isEnabled from a finalizer")

-- A second host state gets the same shape.
local s = host.newstate()
local dampf, crash, enabled = s:run([[
  local z = require "Zelvix2Native"
  return type(z.dampf), z.crashdebug(), z.NewEventSystem.isEnabled()
]])
assert_eq(dampf, "nil", "workshop table in the second state")
assert_eq(crash, 3, "crashdebug in the second state")
assert_eq(enabled, false, "vehicle events in the second state")
s:close()

assert_eq(#host.dialogs(), 0, "dialogs")
assert_eq(startup.count(host.output(), "CrashDebug"), 0, "crash-diagnostics output")
assert_eq(startup.count(host.output(), "Workshop"), 0, "workshop output")
assert_eq(startup.count(host.stderr(), "tracktype"), 0, "track-type messages")
