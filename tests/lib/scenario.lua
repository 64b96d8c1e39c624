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

-- Code for the start of a chunk run in a module-owned state: a local
-- function modlist_line(list, from) that writes one call of the mod-list
-- callback as the line "modlist[e1, e2, ...] from", each entry written
-- "id@version=state:path" (":missing" for a missing mod).
M.MODLIST_LINE = [[
  local function modlist_line(list, from)
    local parts = {}
    for k, e in pairs(list or {}) do
      local s = tostring(e.id) .. "@" .. tostring(e.version) .. "=" .. tostring(e.state)
      if e.path then s = s .. ":" .. e.path end
      if e.isMissing then s = s .. ":missing" end
      parts[k] = s
    end
    return "modlist[" .. (list and table.concat(parts, ", ") or "nil") .. "] " .. tostring(from)
  end
]]

-- How many of the dialogs the host recorded hold the needle in their text;
-- with kind, only dialogs of that kind (the Windows host records "win32",
-- "sdl" and "sdl_simple" ones).
function M.dialogs_with(needle, kind)
  local n = 0
  for _, d in ipairs(host.dialogs()) do
    if (not kind or d.kind == kind) and d.text:find(needle, 1, true) then n = n + 1 end
  end
  return n
end

return M
