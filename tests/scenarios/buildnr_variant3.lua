-- testhost: --live Variant3
-- Only the build-number shape Variant3 is left in the host: the module finds
-- it and asks its function.
local startup = require "startup"
startup.expect_supported(33872)
assert_eq(host.buildnr_caller(), "Variant3", "build-number function called")
