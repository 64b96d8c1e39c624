-- testhost: --knockout @
-- each: lua_nilobject lua_dummynode
-- Without the host's nil object, or without its empty node (looked for
-- after the nil object was found), the start-up fails at that location and
-- no state gets a table.
local startup = require "startup"
local site = host.options().knockout[1]
local LOCATIONS = {
  lua_nilobject = "FAILED TO lua_nilobjectlocation",
  lua_dummynode = "FAILED TO lua_dummynodelocation",
}
startup.expect_startup_fails(assert(LOCATIONS[site], site))
for other, message in pairs(LOCATIONS) do
  if other ~= site then assert_not_contains(host.stderr(), message, "standard error") end
end
