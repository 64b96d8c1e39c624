-- testhost: --knockout CGameSummer_LoadGame --knockout CGameMai_LoadGame --knockout UI_ModDataProvider_UnknownVtableFunction
-- The near code region mapped out of reach of the host's code (the system
-- did not take the address hint) is given back, the stub request fails,
-- leaves the call site alone and fails its record with the record's
-- message, and the next request maps the region again.
-- The start-up's own hooks (game object, mod-selection model) are knocked
-- out, so that no stub exists before the scenario asks for one.
local startup = require "startup"
startup.expect_loads()
local startupBoxes = #startup.error_dialogs()
local hooks = require "zelvix_testhooks"
assert_eq(hooks.near_region(), 0,
  "the near region exists after the start-up: have the stand-in displace mappings before the module loads")

host.displace_mappings(1)
local result, target = hooks.replacecall()
assert_eq(result, 1, "record result of a hook that was not placed")
assert_eq(host.call_site("replacecall"), 1234, "host call after the failed patch")
assert_eq(hooks.near_region(), 0, "near region after the failed mapping")

local displaced = host.displaced()
assert_eq(#displaced, 1, "displaced mappings")
local far = string.format("%x", displaced[1])
assert(displaced[1] > 0x80000000, "the displaced mapping lies within reach: 0x" .. far)
for line in host.maps():gmatch("[^\n]+") do
  local lo = line:match("^0*(%x+)%-")
  assert(lo ~= far, "the out-of-reach mapping is still there: " .. line)
end

local err = host.stderr()
assert_contains(err, string.format("!!! allocNearbyMemory: 0x%s (wanted ", far), "out-of-reach message")
assert_contains(err, "Can't create trampoline for ", "stub message")
assert_contains(err, "FAILED TO RUN FRAGMENTCODE fragCode_testhooks_replacecall, no reachable trampoline to replace call at ",
  "record message")
local boxes = startup.error_dialogs()
assert_eq(#boxes - startupBoxes, 3, "error boxes")

-- the next stub request tries again and gets a region within reach
result, target = hooks.replacecall()
assert_eq(result, 0, "record result on the second try")
local region = hooks.near_region()
assert(region > 0 and region < 0x80000000, string.format("near region 0x%X", region))
assert(target >= region and target < region + 0x100000, string.format("call target 0x%X", target))
assert_eq(host.call_site("replacecall"), hooks.hook_value, "host call after the patch")
assert_eq(#host.displaced(), 1, "displaced mappings")
