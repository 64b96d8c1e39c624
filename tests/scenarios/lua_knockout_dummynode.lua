-- testhost: --knockout lua_dummynode
-- Without the host's empty node the start-up fails and no state gets a table.
local startup = require "startup"
startup.expect_startup_fails("FAILED TO lua_dummynodelocation")
assert_not_contains(host.stderr(), "FAILED TO lua_nilobjectlocation", "standard error")
