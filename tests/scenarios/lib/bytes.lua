-- Little-endian fields of byte strings read back from the host.
local bytes = {}

function bytes.u32(s, at)
  local b1, b2, b3, b4 = s:byte(at, at + 3)
  return b1 + b2 * 0x100 + b3 * 0x10000 + b4 * 0x1000000
end

function bytes.s32(s, at)
  local v = bytes.u32(s, at)
  return v >= 0x80000000 and v - 0x100000000 or v
end

return bytes
