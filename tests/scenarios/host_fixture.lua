-- The stand-in itself, without the module: the planted sites refer to the
-- host's real objects, the redirectable call runs, and host states work.
local s32 = require("bytes").s32

local sites = host.sites()
local lengths = {
  getBuildNr = 16, getBuildNr_Variant2 = 16, getBuildNr_Variant3 = 15, getBuildNr_Variant4 = 16,
  lua_nilobject = 12, lua_dummynode = 15, lua_throw = 24, lua_throw_variant2 = 24, replacecall = 16,
}
for name, len in pairs(lengths) do
  local s = sites[name]
  assert(s, "no site " .. name)
  assert_eq(s.length, len, "length of " .. name)
  assert(s.address > 0 and s.address + len < 0x80000000, name .. " above 2 GiB")
end

-- the nil object: lea rdx, [rip + rel32] twelve bytes before the pattern
local nil_at = sites.lua_nilobject.address - 12
local lea = host.read_bytes(nil_at, 7)
assert_eq(lea:sub(1, 3), "\72\141\21", "lea before the nil-object pattern")
assert_eq(nil_at + 7 + s32(lea, 4), host.nilobject(), "lea operand")
-- the empty node: a sign-extended imm32 right before its pattern
assert_eq(s32(host.read_bytes(sites.lua_dummynode.address - 4, 4), 1), host.dummynode(), "empty-node immediate")
-- the throw routine: a call right after each throw pattern
for _, name in ipairs({"lua_throw", "lua_throw_variant2"}) do
  local call = sites[name].address + 24
  local b = host.read_bytes(call, 5)
  assert_eq(b:byte(1), 0xE8, "call after " .. name)
  assert_eq(call + 5 + s32(b, 2), host.throwfn(), "call target after " .. name)
end
-- the four build-number shapes are all live by default except the first
for name, first in pairs({getBuildNr = 0x31, getBuildNr_Variant2 = 0xCC, getBuildNr_Variant3 = 0xCC, getBuildNr_Variant4 = 0xCC}) do
  assert_eq(host.read_bytes(sites[name].address, 1):byte(), first, "first byte of " .. name)
end
assert_eq(host.buildnr_caller(), nil, "build-number function called before the module")

assert_eq(host.call_site("replacecall"), 1234, "redirectable call")
assert_eq(#host.dialogs(), 0, "dialogs")
assert_eq(#host.spawns(), 0, "spawns")

local s = host.newstate()
local a, b, c, d = s:run("return 1 + 1, 'two', true, nil")
assert_eq(a, 2, "number result")
assert_eq(b, "two", "string result")
assert_eq(c, true, "boolean result")
assert_eq(d, nil, "nil result")
assert(s:address() ~= host.state_address(), "a new state is a different state")
local ok, err = pcall(s.run, s, "error('inner')")
assert_eq(ok, false, "error inside the other state")
assert_contains(err, "inner", "message from the other state")
s:close()

print("fixture output line")
assert_contains(host.output(), "fixture output line\n", "captured standard output")
io.stderr:write("fixture error line\n")
assert_contains(host.stderr(), "fixture error line\n", "captured standard error")
assert_contains(host.maps(), "testhost", "memory map")
