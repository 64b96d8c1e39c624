-- testhost: --knockout GetUserProfile --knockout GetUserProfileVukanDec_Linux --knockout ModRep_GetModDir --knockout ModRep_GetModDir_Summer
-- Neither profile getter nor mod-folder lookup is found: one error box each,
-- in start-up order; the module still loads and every accessor gives its
-- default.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_loads()

local messages = profile.error_messages()
assert_eq(#messages, 2, "error boxes")
assert_eq(messages[1], profile.NO_PROFILE_GETTER, "first error box")
assert_eq(messages[2], profile.NO_MODDIR, "second error box")
assert_eq(#host.dialogs(), 2, "dialogs")

assert_eq(z.getLanguage(), "en", "getLanguage")
assert_eq(z.paths.getUserPath(), nil, "getUserPath")
assert_eq(host.profile_caller(), nil, "profile getter called")
profile.expect_no_moddir("Some Mod", 3)
-- without a profile, steam links go to the desktop opener
z.utils.openurl("steam://run/1")
local spawns = host.spawns()
assert_eq(#spawns, 1, "programs started")
assert_eq(spawns[1][2], "steam://run/1", "opened link")
