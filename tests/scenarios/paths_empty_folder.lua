-- testhost: --set userdata=
-- A profile whose user data folder is empty gives no user folder.
local startup = require "startup"
local z = startup.expect_supported(33872)
assert_eq(host.profile().userdata, "", "the stand-in's folder")
assert_eq(z.paths.getUserPath(), nil, "getUserPath")
