-- testhost: --set profile=none --set language=it
-- Before the host has a user profile: no user folder and "en"; once the
-- host has one, both come from it.
local startup = require "startup"
local profile = require "profile"
local z = startup.expect_supported(33872)

assert_eq(host.profile(), nil, "the stand-in's profile")
assert_eq(z.paths.getUserPath(), nil, "getUserPath without a profile")
assert_eq(select("#", z.paths.getUserPath()), 1, "getUserPath results")
assert_eq(z.getLanguage(), "en", "getLanguage without a profile")
assert(z.paths.getGamePath(), "getGamePath needs no profile")

host.set_profile(true)
assert_eq(z.paths.getUserPath(), profile.DEFAULT_USERDATA, "getUserPath with a profile")
assert_eq(z.getLanguage(), "it", "getLanguage with a profile")
