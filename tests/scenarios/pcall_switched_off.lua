-- The module's protected-call pattern with the host throw routine switched
-- off: an error comes back as the call's status with the traceback handler's
-- message, and the switch is restored afterwards on every path.
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"
local throw = host.throwfn()
assert_eq(hooks.throw_switch(), throw, "throw routine after the start-up")

local cases = {
  {code = "error('boom')", status = 2, text = {"boom", "stack traceback"}},
  {code = "local t = nil; return t.x", status = 2, text = {"attempt to index", "stack traceback"}},
  {code = "error(", status = 3, text = {"unexpected symbol"}},
  {code = "local x = 1 + 1", status = 0},
}
for _, c in ipairs(cases) do
  local status, msg = hooks.pcall_switched_off(c.code)
  assert_eq(status, c.status, "status of " .. c.code)
  for _, t in ipairs(c.text or {}) do assert_contains(msg, t, "message of " .. c.code) end
  if c.status == 0 then assert_eq(msg, nil, "message of " .. c.code) end
  assert_eq(hooks.throw_switch(), throw, "throw routine after " .. c.code)
end
-- the scenario state is still sound after errors unwound through both interpreters
assert_eq(select("#", pcall(error, "x")), 2, "host pcall afterwards")
