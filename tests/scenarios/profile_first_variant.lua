-- testhost: --set language=pt_BR
-- The first shape of the profile getter is found: the language text of a
-- build from 28772 on comes back as the host stores it (not shortened), the
-- user data folder and mod folders are the host's, and nothing is reported.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_supported(33872)

assert_eq(z.getLanguage(), "pt_BR", "getLanguage")
assert_eq(host.profile_caller(), "GetUserProfile", "profile getter the module called")
assert_eq(z.paths.getUserPath(), profile.DEFAULT_USERDATA, "getUserPath")
assert_eq(host.profile().layout, "mai", "profile layout of the stand-in")

profile.expect_moddir("Some Mod", 3, profile.MODPATH .. "/Some Mod_3")
local long = string.rep("n", 40)  -- beyond the texts' short buffer
profile.expect_moddir(long, -1, profile.MODPATH .. "/" .. long .. "_-1")
-- a repository the caller does not have: the host is not asked
profile.expect_no_moddir("Some Mod", 3, false)
assert_eq(#profile.error_messages(), 0, "error boxes")
