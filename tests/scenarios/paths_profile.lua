-- testhost: --set "userdata=/data/Vexmoor 2 user"
-- paths with a user profile: the host's folder unchanged; the game folder is
-- the stand-in's own, without a trailing separator, and is printed on
-- standard output at every call.
local startup = require "startup"
local startup_z = startup.expect_supported(33872)
local paths = startup_z.paths

assert_eq(paths.getUserPath(), "/data/Vexmoor 2 user", "getUserPath")
assert_eq(select("#", paths.getUserPath()), 1, "getUserPath results")

local mod = host.options().mod
local build_dir = assert(mod:match("^(.*)/mod/?$"), "--mod is not <build>/mod: " .. mod)
local want = build_dir .. "/testhost"
local printed = function() return startup.count(host.output(), want .. "\n") end
local before = printed()
assert_eq(paths.getGamePath(), want, "getGamePath")
assert_eq(printed(), before + 1, "game folder lines on standard output")
assert_eq(paths.getGamePath(), want, "getGamePath again")
assert_eq(printed(), before + 2, "game folder lines after the second call")
assert_eq(select("#", paths.getGamePath()), 1, "getGamePath results")
