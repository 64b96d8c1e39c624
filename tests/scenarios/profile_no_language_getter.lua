-- testhost: --build 28000 --set langcode=5 --knockout GetGlobalState
-- An older build whose language lookup is not found: its error box, then
-- "en" as the language; the profile itself is still read.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_loads()

local messages = profile.error_messages()
assert_eq(#messages, 1, "error boxes")
assert_eq(messages[1], profile.NO_LANGUAGE_GETTER, "error box")
assert_eq(z.getLanguage(), "en", "getLanguage")
assert_eq(z.paths.getUserPath(), profile.DEFAULT_USERDATA, "getUserPath")
