-- testhost: --knockout @
-- each: lua_nilobject lua_dummynode lua_throw
-- Without one of the interpreter's sites the start-up fails with its message:
-- no module table now or at a later require.
local expected = {
  lua_nilobject = "FAILED TO lua_nilobjectlocation",
  lua_dummynode = "FAILED TO lua_dummynodelocation",
  lua_throw = "FAILED TO lua_throwlocation",
}
local site = host.knockouts()[1]
local r = require "Zelvix2Native"
assert_eq(r, true, "require without a module table")
package.loaded.Zelvix2Native = nil
assert_eq(require "Zelvix2Native", true, "a later require")
local found = 0
for _, d in ipairs(host.dialogs()) do
  if d.kind == "win32" and d.text:find(expected[site], 1, true) then found = found + 1 end
end
assert_eq(found, 1, "dialogs with " .. expected[site])
