-- Start script of the module's own states in the test mod tree: records
-- that it ran and gives the state a debugPrint that keeps its arguments.
zelvixenv = {id = ZelvixLuaStateID, base = ZelvixLuaState_BasePath, printed = {}}

function debugPrint(...)
  zelvixenv.printed[#zelvixenv.printed + 1] = table.pack(...)
end

return zelvixenv
