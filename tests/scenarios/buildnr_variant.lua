-- testhost: --live @
-- each: Variant2 Variant3 Variant4
-- Only one of the later build-number shapes is left in the host: the module
-- finds it and asks its function.
local startup = require "startup"
startup.expect_supported(33872)
assert_eq(host.buildnr_caller(), host.options().live, "build-number function called")
