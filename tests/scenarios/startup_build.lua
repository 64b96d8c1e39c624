-- testhost: --build @
-- each: 20000 29231 29417 33872
-- A supported build: the module loads through its first build-number shape,
-- without a dialog, and a second require in the same state gives the same table.
local startup = require "startup"
local z = startup.expect_supported(host.options().build)
assert_eq(host.buildnr_caller(), "getBuildNr", "build-number function called")
assert_eq(require "Zelvix2Native", z, "second require in the same state")
assert_eq(startup.count(host.stderr(), "Zelvix2Native: InitDone"), 1, "start-up completions")
