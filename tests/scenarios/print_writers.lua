-- Lua's print in a state of the module's own interpreter goes through the
-- module's writers to standard output: each argument, a tab between them, a
-- newline, flushed at once.
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"

local before = #host.output()
local ok, err = hooks.run_in_module_state("print('a', 1) print(true, nil, 2.5)")
assert(ok, err)
local written = host.output():sub(before + 1)
assert_contains(written, "a\t1\ntrue\tnil\t2.5\n", "standard output")

-- The state shares the host's sentinels: tables without a hash part, absent
-- keys and nil tests work across the two interpreters.
ok, err = hooks.run_in_module_state([[
  local t = {} assert(next(t) == nil) assert(t.x == nil)
  t[1], t.k = 1, "v" assert(#t == 1 and t.k == "v")
  t.k = nil assert(next(t, 1) == nil)
]])
assert(ok, err)
