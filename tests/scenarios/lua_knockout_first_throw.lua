-- testhost: --knockout lua_throw
-- also on: testhost_static
-- The second throw site is enough: the module loads without an error box,
-- hands the host's real throw routine to its interpreter, and an error raised
-- by a module function comes back to the host's pcall.
local startup = require "startup"
local z = startup.expect_loads()
assert_eq(#host.dialogs(), 0, "dialogs")
assert_not_contains(host.stderr(), "FAILED TO", "standard error")
local hooks = require "zelvix_testhooks"
assert_eq(hooks.throw_switch(), host.throwfn(), "throw routine handed to the module's interpreter")
local ok, msg = pcall(z.setDebugVerbosity, "loud")
assert_eq(ok, false, "pcall of setDebugVerbosity with a word")
assert_contains(msg, "bad argument #1", "error message")
