-- testhost: --live Variant4
-- Only the build-number shape Variant4 is left in the host: the module finds
-- it and asks its function.
local startup = require "startup"
startup.expect_supported(33872)
assert_eq(host.buildnr_caller(), "Variant4", "build-number function called")
