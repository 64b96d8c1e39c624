-- The platform-neutral parts on Windows: marshal and shareddata keep
-- numbers, texts with zero bytes, cycles and functions across host states,
-- and code runs in a named state.
local z = require "Zelvix2Native"
local shared = {n = 1}
local t = {x = shared, y = shared, f = function(v) return v * 2 end, s = "a\0b", list = {1, 2, 3},
           big = 2^53, neg = -2^31, frac = 0.1, utf8 = "café"}
t.me = t
local back = z.marshal.decode(z.marshal.encode(t))
assert_eq(back.me, back, "cycle")
assert_eq(back.x, back.y, "shared sub-table")
assert_eq(back.f(21), 42, "function")
for _, k in ipairs {"s", "big", "neg", "frac", "utf8"} do assert_eq(back[k], t[k], k) end
assert_eq(#back.list, 3, "list")

assert_eq(z.shareddata.set("win.t", t), 1, "first serial")
assert_eq(host.runstate([[
  local z = require "Zelvix2Native"
  local t = z.shareddata.get("win.t")
  return tostring(t.me == t and t.f(2) == 4 and t.s == "a\0b" and t.big == 2^53)
]]), "true", "the value in another host state")

z.renameLuaState("win-main")
assert_eq(pcall(z.LuaStates.runString, "win-main", "from_runstring = 7"), true, "runString")
assert_eq(from_runstring, 7, "code ran in the named state")
