-- also on: gcstress
-- A second host state that requires the module gets a table of its own
-- without a second start-up; getLuaStatePtr names each calling state.
local startup = require "startup"
local z = startup.expect_loads()
local function hex(addr) return string.format("%018X", addr) end

local mine = z.getLuaStatePtr()
assert_eq(type(mine), "string", "getLuaStatePtr result")
assert_eq(#mine, 18, "length of " .. mine)
assert(mine:match("^[0-9A-F]+$"), "not upper-case hexadecimal: " .. mine)
assert_eq(mine, hex(host.state_address()), "address of the scenario state")

local s = host.newstate()
local kind, theirs = s:run([[
  local z = require "Zelvix2Native"
  return type(z), z.getLuaStatePtr()
]])
assert_eq(kind, "table", "require in the second state")
assert_eq(theirs, hex(s:address()), "address of the second state")
assert(theirs ~= mine, "both states report " .. mine)
assert_eq(startup.count(host.stderr(), "Zelvix2Native: InitDone"), 1, "start-ups")
assert_eq(#host.dialogs(), 0, "dialogs")

-- closing the second state leaves the first one working
s:close()
assert_eq(z.getLuaStatePtr(), mine, "first state after closing the second")
