-- The module finds the host's vtables from their type names, also in a host
-- whose C++ runtime is linked in and exports no names; the type information
-- of a pointer to the class, laid down in front of the vtable, is no vtable.
-- also on: testhost_static
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"
local v = host.vtables()

local probe = v.classes["9TypeProbe"]
assert(probe, "the stand-in has no TypeProbe")
-- the pointer's type information: vptr, name, flags 0, pointee, in front of the vtable
assert(v.pointer_typeinfo + 24 < probe,
  string.format("the pointer's type information (0x%X) lies behind the vtable (0x%X)", v.pointer_typeinfo, probe))
assert_eq(host.read_bytes(v.pointer_typeinfo + 16, 8), string.rep("\0", 8), "flags of the pointer's type information")
assert_eq(host.read_bytes(v.pointer_typeinfo + 24, 8), host.read_bytes(probe - 8, 8), "pointee of the pointer's type information")

local names = {}
for name in pairs(v.classes) do names[#names + 1] = name end
table.sort(names)
assert_eq(#names, 4, "classes")
for _, name in ipairs(names) do
  local found = hooks.find_vtable(name)
  assert_eq(found and string.format("0x%X", found), string.format("0x%X", v.classes[name]), "vtable of " .. name)
end
assert_eq(#host.dialogs(), 0, "dialogs")

-- A type name nowhere in the code segment, and one that no type information
-- refers to: not found, one error each.
for i, name in ipairs({"18TypeProbeElsewhere", v.unreferenced}) do
  assert_eq(hooks.find_vtable(name), nil, "lookup of " .. name)
  local boxes = startup.error_dialogs()
  assert_eq(#boxes, i, "error boxes")
  local want = "VTableLinuxByName: " .. name .. " not found"
  assert_eq(boxes[i].text:sub(-#want), want, "error box " .. i)
end
