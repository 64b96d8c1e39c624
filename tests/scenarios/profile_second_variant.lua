-- testhost: --knockout GetUserProfile --knockout ModRep_GetModDir --set language=fr
-- Only the second shapes are live: the profile comes from the second getter
-- and the mod folders from the second lookup, without an error.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_supported(33872)

assert_eq(z.getLanguage(), "fr", "getLanguage")
assert_eq(host.profile_caller(), "VukanDec", "profile getter the module called")
assert_eq(z.paths.getUserPath(), profile.DEFAULT_USERDATA, "getUserPath")
-- the stand-in's second lookup marks the name it was given
local dir, got_name, got_version = host.moddir("m", 12)
assert_eq(dir, profile.MODPATH .. "/m@summer_12", "mod folder through the second lookup")
assert_eq(got_name, "m@summer", "name the host received")
assert_eq(got_version, 12, "version the host received")
