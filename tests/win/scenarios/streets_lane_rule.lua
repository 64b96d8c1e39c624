-- The street lane rule on the Windows host, lane by lane: the host's
-- street-shape counter replaced by the rule's (modes 0x8a7c), its
-- street-type counter by the rule's (0xa7c), the lanes of mode bit 15 losing
-- modes 5 and 6 before the host validates them (in the host's own vector),
-- and the host's bus-lane refusal in the street construction cut out.
local z = require "Zelvix2Native"
z.setSettings({flexstreets = true, rendermode = 2})
z.doPatches()
assert_eq(z.FlexStreets.isEnabled(), true, "isEnabled")

local ONLY_OTHERS = {0x1, 0x2, 0x80, 0x100, 0x400, 0x1000, 0x2000, 0x4000}
local cases = {
  -- what, lane modes, road lanes, street-type lanes, modes the validation sees, valid
  {"no lanes", {}, 0, 0, {}, false},
  {"bit 15 alone counts as a road lane only", {0x8000}, 1, 0, {0x8000}, true},
  {"bit 15 loses modes 5 and 6", {0x8060, 0x8020, 0x8040}, 3, 3, {0x8000, 0x8000, 0x8000}, true},
  {"modes 5 and 6 without bit 15 stay", {0x60}, 1, 1, {0x60}, true},
  {"each mode of the rule's masks", {0x4, 0x8, 0x10, 0x20, 0x40, 0x200, 0x800}, 7, 7,
    {0x4, 0x8, 0x10, 0x20, 0x40, 0x200, 0x800}, true},
  {"modes outside both masks", ONLY_OTHERS, 0, 0, ONLY_OTHERS, true},
  {"other bits beside bit 15 stay", {0xffff}, 1, 1, {0xff9f}, true},
}
for _, c in ipairs(cases) do
  local s = host.build_street(c[2])
  assert_eq(s.counted, c[3], c[1] .. ": road lanes")
  assert_eq(s.typecount, c[4], c[1] .. ": street-type lanes")
  assert_eq(#s.seen, #c[5], c[1] .. ": lanes validated")
  for i, m in ipairs(c[5]) do assert_eq(s.seen[i], m, c[1] .. ": modes of lane " .. i) end
  assert_eq(s.valid, c[6], c[1] .. ": validation")
  assert_eq(s.stored, #c[2], c[1] .. ": lane count stored by the construction")
  for i = 1, #c[2] do assert_eq(s.bus[i], false, c[1] .. ": bus lane refusal of lane " .. i) end
end
