-- also on: gcstress
-- The collector-stress run's arming (tests/lib/gcstress_arm.lua): in a
-- state of the module's interpreter a chunk parsed at the state's base
-- loads, and a collection entered from C at the base, outside any call,
-- raises "boom in finalizer" up to the panic handler. In the stress run the
-- stand-in's states and the module's own are armed: their finalizers ran,
-- the module's answered their calls back, and none raised in the
-- scenario's own code.
local overlay = require "overlay"
local z = require("startup").expect_loads()
local hooks = require "zelvix_testhooks"

local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])")
local arming = os.getenv("ZELVIX_GC_ARM") or here .. "../lib/gcstress_arm.lua"
local probe = host.options().cpath:gsub("%?", "zelvix_testhooks")

local parsed, panic = hooks.collect_at_base(arming, probe)
assert_eq(parsed, true, "a chunk parsed at the base of an armed state")
assert_contains(panic, "error in __gc metamethod", "a collection at the base of an armed state")
assert_contains(panic, "boom in finalizer", "a collection at the base of an armed state")

if os.getenv("ZELVIX_GC_ARM") then
  local here_counts = debug.getregistry().gcstress
  assert_eq(here_counts.kind, "host", "the stand-in armed the scenario's state")
  assert(here_counts.ran > 0, "finalizers ran in the scenario's state")
  assert_eq(here_counts.raised, 0, "raised in the scenario's state")

  overlay.in_main(z, [[
    local c = debug.getregistry().gcstress
    Z.shareddata.set("scenario.gcstress", {kind = c.kind, ran = c.ran, answered = c.answered, raised = c.raised})
  ]])
  local main = z.shareddata.get("scenario.gcstress")
  assert_eq(type(main), "table", "counters of the main state")
  assert_eq(main.kind, "module", "the start script armed the main state")
  assert(main.ran > 0, "finalizers ran in the main state")
  assert(main.answered > 0, "the module answered the main state's finalizers")
else
  assert_eq(debug.getregistry().gcstress, nil, "no arming outside the stress run")
end
