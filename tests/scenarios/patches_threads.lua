-- labels: threads
-- doPatches from several threads at once: the overlay's set-up and each
-- feature's patches of the host run once, whichever thread comes first,
-- and the race detector sees no unguarded access.
local features = require "features"
local z = require "Zelvix2Native"
z.setSettings({verbosity = 99, linedestination = true, layerview = 1, flexstreets = true})
local before = #features.error_messages()

local N = 4
local threads = {}
for i = 1, N do
  threads[i] = host.spawn_thread([[
    local i = ...
    local z = require "Zelvix2Native"
    assert(host.wait("patch", 30, "thread " .. i .. " ready"), "never told to patch")
    z.doPatches()
    return true
  ]], i)
end
for i = 1, N do assert(host.wait("thread " .. i .. " ready"), "thread " .. i .. " did not start") end
host.signal("patch")
for i = 1, N do
  local ok, err = threads[i]:join()
  assert(ok, "thread " .. i .. ": " .. tostring(err))
end

-- No error box: a second run of a feature's patches would miss the sites
-- the first one rewrote.
local messages = features.error_messages()
assert_eq(#messages - before, 0, "error boxes of the patches: " .. table.concat(messages, " | "))
for name, t in pairs({labels = z.LabelSystem, streets = z.FlexStreets, layers = z.LayerView}) do
  assert_eq(t.isEnabled(), true, name .. " isEnabled")
end
