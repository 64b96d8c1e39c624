-- utils.getuserdataptr gives a full userdata's block address and 0 for
-- every value that is no userdata.
local startup = require "startup"
local z = startup.expect_supported(33872)
local get = z.utils.getuserdataptr

-- a userdata without __tostring shows its block address
local box = host.newstate()
local shown = tostring(box):match("^userdata: 0x(%x+)$")
assert(shown, "tostring of the state box: " .. tostring(box))
assert_eq(get(box), tonumber(shown, 16), "address of the state box")
assert(get(io.stdout) ~= 0, "a file handle is a userdata")
box:close()

for _, v in ipairs({{"nil", nil}, {"table", {}}, {"string", "x"}, {"number", 7}, {"boolean", true},
                    {"function", print}, {"thread", coroutine.create(print)}}) do
  assert_eq(get(v[2]), 0, "getuserdataptr of a " .. v[1])
end
assert_eq(get(), 0, "getuserdataptr without an argument")
assert_eq(select("#", get()), 1, "results")
