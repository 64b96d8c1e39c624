-- testhost: --knockout GetUserProfile --knockout GetUserProfileVukanDec_Linux --set dialog_throws=other
-- A start-up finder that throws something other than a standard exception
-- is logged with its step's name alone; the start-up still completes.
local startup = require "startup"
local profile = require "profile"
startup.expect_loads()
assert_contains(host.stderr(), "testhost: the dialog throws (other)", "standard error")

local messages = profile.error_messages()
assert_eq(#messages, 2, "error boxes")
assert_eq(messages[1], profile.NO_PROFILE_GETTER, "first error box")
assert_eq(messages[2], "Exception in Zelvix2 InitCodeFragments in findUserProfile", "second error box")
profile.expect_no_moddir("Some Mod", 3)
