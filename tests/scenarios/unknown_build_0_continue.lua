-- testhost: --live none --answer Continue
-- No build-number shape is found: an error box names the last record, then
-- the unknown-build dialog asks about version 0; "Continue" goes on.
local startup = require "startup"
startup.expect_continue(0)
assert_eq(host.buildnr_caller(), nil, "build-number function called")
local err = host.stderr()
assert_contains(err, "fragCode_getBuildNrLinux_Variant4 failed!\n", "standard error")
local dialogs = host.dialogs()
assert_eq(#dialogs, 2, "dialogs")
assert_eq(dialogs[1].simple, true, "first dialog is an error box")
assert_eq(dialogs[1].title, startup.ERROR_TITLE, "error box title")
assert_eq(dialogs[1].text:sub(-#"fragCode_getBuildNrLinux_Variant4 failed!"),
  "fragCode_getBuildNrLinux_Variant4 failed!", "error box ending")
assert_contains(dialogs[1].text, "Error while in Zelvix2.\n", "error box disclaimer")
assert_eq(dialogs[2].title, startup.VERSION_TITLE, "second dialog")
assert_contains(err, "dialog: " .. startup.ERROR_TITLE .. ": Error while in Zelvix2.\\n", "error box line")
