-- Start script of the module's own Lua states (Zelvix2Native runs
-- `require 'zelvix2.__zelvixenv'` in each of them when it creates it).
-- It gives the state the module table, then starts this mod's part for the
-- state: the overlay window in the main state.

-- The module lies in the mod's bin folder, beside res/.
local ext = package.config:sub(1, 1) == "\\" and "dll" or "so"
package.cpath = ZelvixLuaState_BasePath .. "/bin/?." .. ext .. ";" .. package.cpath
Zelvix = require "Zelvix2Native"

-- Values that LuaStates.runString returns land here.
function debugPrint(...)
  print("debugPrint:", ...)
end

if ZelvixLuaStateID == "MAINLUA" then
  require("examplemod.overlay").start(Zelvix)
end
