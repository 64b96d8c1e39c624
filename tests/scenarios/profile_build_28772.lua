-- testhost: --build 28772 --set language=de --set langcode=5 --set userdata=/data/new_layout --knockout GetGlobalState
-- The first build of the newer layout: the language getter is neither
-- looked for (no error although its site is gone) nor asked; the language
-- text (offset 312) and the folder (offset 72) are read from the profile.
local startup = require "startup"
local z = startup.expect_supported(28772)

assert_eq(host.profile().layout, "mai", "profile layout of the stand-in")
assert_eq(z.getLanguage(), "de", "getLanguage")
assert_eq(z.paths.getUserPath(), "/data/new_layout", "getUserPath")
