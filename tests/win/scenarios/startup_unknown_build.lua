-- testhost: --build @ --answer continue
-- each: 0 19999 29232 29416
-- An unsupported build shows the version dialog with its three buttons;
-- "Continue" goes on and the module loads.
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "module table after Continue")
local version = {}
for _, d in ipairs(host.dialogs()) do
  if d.kind == "sdl" then version[#version + 1] = d end
end
assert_eq(#version, 1, "version dialogs")
local d = version[1]
assert_eq(d.title, "Zelvix2 Unknown Vexmoor 2 Version", "title")
assert_match(d.text, "with the VXR2 Version " .. host.build() .. " %?$", "text names the build")
assert_eq(table.concat(d.buttons, "|"), "No, quit!|Continue|Website", "buttons")
