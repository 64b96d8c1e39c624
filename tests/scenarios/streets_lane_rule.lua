-- The street lane rule: lanes counted by the rule's mode mask, modes 5 and 6
-- cleared on lanes of mode 15 before the host validates them, the host's
-- own behaviour while the setting is off, and isEnabled throughout.
local features = require "features"
local z = require "Zelvix2Native"
local before = host.feature_bytes("streets")

-- Off: doPatches leaves the host's counter and validation alone.
assert_eq(z.FlexStreets.isEnabled(), false, "isEnabled before doPatches")
z.setSettings({flexstreets = false})
z.doPatches()
assert_eq(z.FlexStreets.isEnabled(), false, "isEnabled with the setting off")
assert(host.feature_bytes("streets") == before, "sites written with the setting off")
features.expect_host_streets()

-- On: the next doPatches installs the rule.
z.setSettings({flexstreets = true})
z.doPatches()
assert_eq(z.FlexStreets.isEnabled(), true, "isEnabled after doPatches")

local counts = {
  -- lanes' modes, road lanes counted
  {{0x8000}, 1}, {{0x0004}, 1}, {{0x0008}, 1}, {{0x0010}, 1}, {{0x0020}, 1}, {{0x0040}, 1},
  {{0x0200}, 1}, {{0x0800}, 1},
  {{0x0001}, 0}, {{0x0002}, 0}, {{0x0080}, 0}, {{0x0100}, 0}, {{0x0400}, 0},
  {{0x1000}, 0}, {{0x2000}, 0}, {{0x4000}, 0}, {{0x7583}, 0},
  {{}, 0},
  {{0x8000, 0x0004, 0x0001, 0x0a00}, 3},
}
for _, c in ipairs(counts) do
  local modes = string.format("{%s}", table.concat(c[1], ","))
  local s = host.build_street(c[1])
  assert_eq(s.counted, c[2], "road lanes of " .. modes)
  assert_eq(s.stored, c[2], "count the host stored for " .. modes)
end

local validated = {
  -- lanes' modes as built, as the host's validation sees them, its result
  {{0x8060}, {0x8000}, true},
  {{0x0060}, {0x0060}, true},
  {{0x8020, 0x8040}, {0x8000, 0x8000}, true},
  {{0xffff}, {0xff9f}, true},
  {{0x8004, 0x0004}, {0x8004, 0x0004}, true},
  {{}, {}, false},  -- the host refuses a street without lanes: passed on
}
for _, c in ipairs(validated) do
  local modes = string.format("{%s}", table.concat(c[1], ","))
  local s = host.build_street(c[1])
  assert_eq(#s.seen, #c[2], "lanes validated of " .. modes)
  for i, m in ipairs(c[2]) do assert_eq(s.seen[i], m, "lane " .. i .. " of " .. modes) end
  assert_eq(s.valid, c[3], "validation of " .. modes)
end

-- Turning the setting off afterwards changes only what isEnabled says.
z.setSettings({flexstreets = false})
assert_eq(z.FlexStreets.isEnabled(), false, "isEnabled after the setting went off")
assert_eq(host.build_street({0x8000}).counted, 1, "the rule still counts")
z.setSettings({flexstreets = true})
assert_eq(z.FlexStreets.isEnabled(), true, "isEnabled after the setting came back")
assert_eq(#host.dialogs(), 0, "dialogs")
