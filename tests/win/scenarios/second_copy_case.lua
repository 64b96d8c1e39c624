-- A loaded copy whose file name differs from "Zelvix2Native.dll" only in
-- letter case is no second copy: the start-up goes on without the dialog.
local copy = os.getenv("ZELVIX_CASE_COPY") .. "\\zelvix2native.dll"
assert_eq(host.loadcopy(copy), true, "lower-case copy loaded")
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "module table")
for _, d in ipairs(host.dialogs()) do
  assert(not d.text:find("More then one running", 1, true), "second-copy dialog: " .. d.text)
end
