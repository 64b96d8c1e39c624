-- Shared steps of the Windows game scenarios: the module loaded, a mod-list
-- callback in the main module-owned state that keeps each call as one line
-- in the shared data, and reading those lines back.
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../../lib/scenario.lua")

local M = {}

M.dll = package.cpath:gsub("%?", "Zelvix2Native")

function M.start()
  local z = assert(require "Zelvix2Native", "the module did not load")
  assert_eq(type(z), "table", "module table")
  z.setSettings {verbosity = 99}
  return z
end

function M.run_in(z, state, code)
  local prelude = string.format("Z = Z or package.loadlib(%q, 'luaopen_Zelvix2Native')() ", M.dll)
  z.LuaStates.runString(state, prelude .. code)
end

-- Each call of the callback becomes a line "modlist[e1, e2, ...] from" with
-- an entry written "id@version=state:path" (":missing" for a missing mod).
-- The main state comes with the first report to the callback: a screen
-- closed while none is tracked makes one.
function M.record_lists(z)
  host.close_mod_screen(host.open_mod_screen {mods = {}})
  M.run_in(z, "Zelvix Main LUA", shared.MODLIST_LINE .. [[
    Z.setModListCallbackFn(function(list, from)
      Z.shareddata.set("modlists", (Z.shareddata.get("modlists") or "") .. modlist_line(list, from) .. "\n")
    end)
  ]])
  M.new_lists(z)
end

-- The callback's lines since the last call.
function M.new_lists(z)
  local lines = {}
  for line in (z.shareddata.get("modlists") or ""):gmatch("[^\n]+") do lines[#lines + 1] = line end
  z.shareddata.set("modlists", "")
  return lines
end

M.listed = shared.listed

M.dialogs_with = shared.dialogs_with

return M
