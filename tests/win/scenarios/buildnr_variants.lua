-- testhost: --answer continue --knockout @
-- each: getBuildNr getBuildNr,getBuildNr_Mai getBuildNr,getBuildNr_Mai,getBuildNr_Summer
-- The Windows build-number shapes are tried in order: without the first the
-- module asks the second's function, without both the third's; without all
-- three the build is 0, which the version dialog names.
local gone = #host.knockouts()
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "module table")
local want = ({"getBuildNr_Mai", "getBuildNr_Summer", ""})[gone]
assert_eq(host.buildnr_caller(), want, "build-number function asked")
local version = 0
for _, d in ipairs(host.dialogs()) do
  if d.kind == "sdl" then
    version = version + 1
    assert_match(d.text, "with the VXR2 Version 0 %?$", "dialog for build 0")
  end
end
assert_eq(version, gone == 3 and 1 or 0, "version dialogs")
