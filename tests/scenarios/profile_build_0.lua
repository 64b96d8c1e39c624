-- testhost: --live none --answer Continue --set language=de
-- Without a build number the profile is found but none of its fields is
-- read: language "en", no user data folder; the mod folders still come from
-- the host.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_continue(0)
z.setDebugVerbosity(99)

assert_eq(z.getLanguage(), "en", "getLanguage")
assert_eq(z.paths.getUserPath(), nil, "getUserPath")
assert_eq(host.profile_caller(), "GetUserProfile", "profile getter the module called")
assert_contains(host.stderr(), "UserProfile_GetLanguageCodeShort: buildNr = 0\n", "detail message")
profile.expect_moddir("zero", 0, profile.MODPATH .. "/zero_0")
local messages = profile.error_messages()
assert_eq(#messages, 1, "error boxes (the build number's only)")
assert_contains(messages[1], "fragCode_getBuildNrLinux_Variant4 failed!", "error box")
