-- testhost: --knockout lua_nilobject
-- Without the host's nil object the start-up fails and no state gets a table.
require("startup").expect_startup_fails("FAILED TO lua_nilobjectlocation")
