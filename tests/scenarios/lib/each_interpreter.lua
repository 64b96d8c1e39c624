-- Runs one chunk with each interpreter of the stand-in process: the
-- stand-in's own (its compiler and libraries, in the scenario's state) and
-- the module's (a fresh state of the module's interpreter with its
-- libraries). The chunk checks its results with assert.
local hooks = require "zelvix_testhooks"

return function(code, what)
  local chunk = assert(load(code, "=" .. what))
  local ok, err = pcall(chunk)
  assert(ok, what .. " with the stand-in's interpreter: " .. tostring(err))
  ok, err = hooks.run_in_module_state(code)
  assert(ok, what .. " with the module's interpreter: " .. tostring(err))
end
