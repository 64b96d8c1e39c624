-- testhost: --build @
-- each: 20000 29231 29417 33872
-- A supported build: the module loads without the version dialog, having
-- asked the host's build-number function, and its Windows utils entries are there.
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "module table")
for _, d in ipairs(host.dialogs()) do
  assert(d.kind ~= "sdl", "unexpected version dialog: " .. d.text)
end
for _, name in ipairs {"openurl", "openfolder", "runprocess", "refreshmods", "getuserdataptr"} do
  assert_eq(type(z.utils[name]), "function", "utils." .. name)
end
assert_eq(require "Zelvix2Native", z, "second require in the same state")
assert_eq(host.buildnr_caller(), "getBuildNr", "build-number function asked, in its first shape")
assert_match(z.getLuaStatePtr(), "^%x+$", "state address")
assert_eq(#z.getLuaStatePtr(), 18, "state address digits")
-- A host state's registered name: its address as 16 upper-case digits.
local mine
for _, s in ipairs(z.LuaStates.getAll()) do
  if ("%018X"):format(s.id) == z.getLuaStatePtr() then mine = s end
end
assert(mine, "this state among the registered states")
assert_eq(mine.name, ("%016X"):format(mine.id), "registered name")
