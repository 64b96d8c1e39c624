-- bit32 at the limits of its arguments: a field of the full width, shifts
-- and rotations by -2^31 and by more than the width, in both directions.
require "startup".expect_loads()
local each_interpreter = require "each_interpreter"

each_interpreter([==[
  local MIN = -2^31
  local cases = {
    -- function, arguments, result
    {"replace", {0x12345678, 0xffffffff, 0, 32}, 0xffffffff},
    {"replace", {0xabcdef01, 5, 0, 32}, 5},
    {"replace", {0x12345678, 0xffffffff, 1, 31}, 0xfffffffe},
    {"replace", {0xabcdef01, 5, 31, 1}, 0xabcdef01},
    {"replace", {0x12345678, 0xffffffff, 16, 16}, 0xffff5678},
    {"extract", {0xabcdef01, 0, 32}, 0xabcdef01},
    {"lshift", {0x80000001, MIN}, 0},
    {"lshift", {0x80000001, -1}, 0x40000000},
    {"lshift", {0x80000001, -32}, 0},
    {"rshift", {0x80000001, MIN}, 0},
    {"rshift", {0x80000001, 31}, 1},
    {"rshift", {0x80000001, -31}, 0x80000000},
    {"rshift", {0x80000001, -32}, 0},
    {"rshift", {0x80000001, -33}, 0},
    {"arshift", {0x80000001, MIN}, 0},
    {"arshift", {1, MIN}, 0},
    {"arshift", {0x80000001, -1}, 2},
    {"arshift", {0x80000001, 31}, 0xffffffff},
    {"arshift", {0x80000001, 2^31 - 1}, 0xffffffff},
    {"lrotate", {0x80000001, MIN}, 0x80000001},
    {"lrotate", {0x80000001, 1}, 3},
    {"rrotate", {0x80000001, MIN}, 0x80000001},
    {"rrotate", {0x80000001, 1}, 0xc0000000},
    {"rrotate", {0x80000001, -1}, 3},
    {"rrotate", {0x80000001, 2^31 - 1}, 3},
  }
  for _, c in ipairs(cases) do
    local got = bit32[c[1]](table.unpack(c[2]))
    assert(got == c[3], string.format("bit32.%s(%s) = %s, not %s", c[1], table.concat(c[2], ", "), tostring(got), tostring(c[3])))
  end
]==], "bit32 at its limits")
