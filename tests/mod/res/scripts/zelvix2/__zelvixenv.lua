-- Start script of the module's own states in the test mod tree: records
-- that it ran and gives the state a debugPrint that keeps its arguments.
-- With ZELVIX_TEST_START_ERROR set it fails with that text after doing so.
zelvixenv = {id = ZelvixLuaStateID, base = ZelvixLuaState_BasePath, printed = {}}

function debugPrint(...)
  zelvixenv.printed[#zelvixenv.printed + 1] = table.pack(...)
end

local failure = os.getenv("ZELVIX_TEST_START_ERROR")
if failure then error(failure) end

return zelvixenv
