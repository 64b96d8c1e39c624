-- also on: testhost_static
-- setSettings: a float setting that is not a number is reported (level 10),
-- "verbosity" = 2 raises the threshold so that the same report is then
-- dropped, and a missing table is an argument error that the host's pcall
-- catches.
local startup = require "startup"
local z = startup.expect_loads()
local FLOAT_MESSAGE = "settings.lua uiscale seems to be wrong, should be float"
local function reports() return startup.count(host.stderr(), FLOAT_MESSAGE) end

assert_eq(reports(), 0, "float reports before any setting")
z.setSettings({uiscale = "x"})
assert_eq(reports(), 1, "float reports after uiscale = \"x\"")
z.setSettings({uiscale = "1.5"})
assert_eq(reports(), 1, "float reports after uiscale = \"1.5\"")

z.setSettings({verbosity = 2})
z.setSettings({uiscale = "x"})
assert_eq(reports(), 1, "float reports at the raised threshold")

z.setDebugVerbosity(10)
z.setSettings({uiscale = "x"})
assert_eq(reports(), 2, "float reports after setDebugVerbosity(10)")

local ok, msg = pcall(z.setSettings, nil)
assert_eq(ok, false, "pcall of setSettings(nil)")
assert_contains(msg, "bad argument #1", "error message")
assert_contains(msg, "table expected", "error message")
-- the state is still usable and the module still answers
z.setSettings({})
assert_eq(#z.getLuaStatePtr(), 18, "getLuaStatePtr after the error")
assert_eq(#host.dialogs(), 0, "dialogs")
