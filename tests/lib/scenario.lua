-- Helpers for the scenarios of both stand-ins (the Linux one and the
-- Windows one), loaded by their own helper files from here.
local M = {}

-- How many of the module's own Lua states carry the name.
function M.listed(z, name)
  local n = 0
  for _, e in ipairs(z.LuaStates.getAll()) do
    if e.name == name then n = n + 1 end
  end
  return n
end

-- How many of the dialogs the host recorded hold the needle in their text.
function M.dialogs_with(needle)
  local n = 0
  for _, d in ipairs(host.dialogs()) do
    if d.text:find(needle, 1, true) then n = n + 1 end
  end
  return n
end

return M
