-- testhost: --knockout GetUserProfile --knockout GetUserProfileVukanDec_Linux --set dialog_throws=@
-- each: std other
-- A start-up finder that throws (here: from the error box of its "not
-- found" message) is logged with its step's name, and with the exception's
-- text when it is a standard exception; the later finders are skipped and
-- the start-up still completes.
local startup = require "startup"
local profile = require "profile"
local kind = host.options().set.dialog_throws
local LOGGED = {
  std = "Exception in Zelvix2 InitCodeFragments in findUserProfile : testhost: the dialog threw",
  other = "Exception in Zelvix2 InitCodeFragments in findUserProfile",
}
local z = startup.expect_loads()
assert_contains(host.stderr(), "testhost: the dialog throws (" .. kind .. ")", "standard error")

local messages = profile.error_messages()
assert_eq(#messages, 2, "error boxes")
assert_eq(messages[1], profile.NO_PROFILE_GETTER, "first error box")
assert_eq(messages[2], assert(LOGGED[kind], kind), "second error box")
-- the mod repository's finder did not run although its sites are there
profile.expect_no_moddir("Some Mod", 3)
assert_eq(type(z.paths), "table", "module table")
