-- testhost: --knockout lua_throw --knockout lua_throw_variant2
-- Without either throw site the start-up fails after the two sentinels were found.
local startup = require "startup"
startup.expect_startup_fails("FAILED TO lua_throwlocation_Linux_Variant2")
local err = host.stderr()
assert_not_contains(err, "FAILED TO lua_nilobjectlocation", "standard error")
assert_not_contains(err, "FAILED TO lua_dummynodelocation", "standard error")
