-- The example mod's part in the game's own Lua state: the game runs this
-- when it loads the mod. It loads the module, applies its settings, lets it
-- set the overlay up, and shares a greeting with the overlay's state.
local M = {}

function M.start()
  local z = require "Zelvix2Native"
  if type(z) ~= "table" then  -- the module's start-up failed: no table then
    print("examplemod: Zelvix2Native did not start")
    return nil
  end
  -- Verbosity 4 keeps the log to errors, as a player wants it. Errors of
  -- the mod's render function and mod-list callback are logged at level 99:
  -- only with verbosity = 99 do they show, on standard output (the overlay's
  -- console) and on Linux standard error, as "GUIBridge_Render error:" and
  -- the message with its traceback. Below that a failing window stays empty,
  -- and after eleven failures the render function is no longer called.
  -- While writing a mod, use 10 and catch the render function's errors in
  -- the mod, printing them (docs/API.md, "Overlay callbacks"): 99 shows them
  -- too, but among a detail line for every shareddata.get.
  z.setSettings({verbosity = 4})
  z.doPatches()
  -- The UI scale needs the overlay, which doPatches sets up: set it after.
  z.setSettings({uiscale = 1.0})
  z.shareddata.set("examplemod.greeting", "Hello from the game's state " .. z.getLuaStatePtr())
  M.z = z
  return z
end

-- The names of the active mods as the overlay's state last saw them (a copy
-- through the shared store), or nil before the first list.
function M.activeMods()
  return M.z and M.z.shareddata.get("examplemod.mods")
end

return M
