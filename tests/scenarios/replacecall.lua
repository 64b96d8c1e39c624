-- A record of the test hooks redirects the host's call site through a jump
-- stub in the near region: the host's next run of that code reaches the hook.
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"

local s32 = require("bytes").s32
local function le64(v)
  local out = {}
  for i = 1, 8 do
    out[i] = string.char(v % 256)
    v = math.floor(v / 256)
  end
  return table.concat(out)
end

assert_eq(host.call_site("replacecall"), 1234, "host call before the patch")

local result, stub, region = hooks.replacecall()
assert_eq(result, 0, "record result")
assert(stub, "the record left no call at the site")
assert(region and region > 0, "no near code region")
assert(stub >= region and stub + 12 <= region + 0x100000,
  string.format("stub 0x%X outside the near region 0x%X", stub, region))
assert(stub < 0x80000000, string.format("stub 0x%X above 2 GiB", stub))
assert_eq(stub % 16, 0, "stub alignment")

-- the host's own bytes: the call right after the marker now goes to the stub
local site = host.sites().replacecall
local call = site.address + site.length + 4
local bytes = host.read_bytes(call, 5)
assert_eq(bytes:byte(1), 0xE8, "opcode at the call site")
assert_eq(call + 5 + s32(bytes, 2), stub, "call target")

assert_eq(host.read_bytes(stub, 12), "\72\184" .. le64(hooks.hook_address) .. "\255\224", "stub bytes")
assert_eq(host.call_site("replacecall"), hooks.hook_value, "host call after the patch")
