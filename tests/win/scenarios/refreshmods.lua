-- testhost: --profile
-- utils.refreshmods asks the host to rescan its mods, handing it the host's
-- own profile; with no profile yet it raises (see utils_paths).
local z = require "Zelvix2Native"
local calls, profile = host.refreshes()
assert_eq(#calls, 0, "rescans before the call")
assert(profile, "the host has a profile")
assert_eq(select("#", z.utils.refreshmods()), 0, "refreshmods results")
calls = host.refreshes()
assert_eq(#calls, 1, "rescans after the call")
assert_eq(calls[1], profile, "profile handed to the host")
z.utils.refreshmods()
assert_eq(#host.refreshes(), 2, "a second rescan")
