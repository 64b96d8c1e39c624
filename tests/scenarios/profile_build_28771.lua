-- testhost: --build 28771 --set langcode=5 --set userdata=/data/old_layout
-- The last build of the older profile layout: the language getter is found
-- and asked for the profile's code number (offset 8), the user data folder
-- is read at offset 80.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_supported(28771)

assert_eq(host.profile().layout, "old", "profile layout of the stand-in")
assert_eq(host.profile().language, "pl", "the stand-in's text for code 5")
assert_eq(z.getLanguage(), "pl", "getLanguage")
assert_eq(z.paths.getUserPath(), "/data/old_layout", "getUserPath")
profile.expect_moddir("old", 1, profile.MODPATH .. "/old_1")
