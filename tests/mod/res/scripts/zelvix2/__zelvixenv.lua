-- Start script of the module's own states in the test mod tree: records
-- that it ran (and what it found of runInGUIThread) and gives the state a debugPrint that keeps its arguments.
-- With ZELVIX_TEST_START_ERROR set it fails with that text after doing so;
-- with ZELVIX_GC_ARM set it arms the state for the collector-stress run;
-- with ZELVIX_TEST_START_<ID> set (ID: MAINLUA or GAME) it runs that code.
zelvixenv = {id = ZelvixLuaStateID, base = ZelvixLuaState_BasePath, printed = {},
             runInGUIThread = type(runInGUIThread)}

function debugPrint(...)
  zelvixenv.printed[#zelvixenv.printed + 1] = table.pack(...)
end

-- The collector-stress run arms the module's states as the stand-in arms
-- its own, with this state's module table.
local arming = os.getenv("ZELVIX_GC_ARM")
if arming and arming ~= "" then
  local z = package.loadlib(ZelvixLuaState_BasePath .. "/bin/Zelvix2Native.so", "luaopen_Zelvix2Native")
  assert(loadfile(arming))("module", z and z())
end

local extra = os.getenv("ZELVIX_TEST_START_" .. tostring(ZelvixLuaStateID))
if extra and extra ~= "" then assert(load(extra, "=start code"))() end

local failure = os.getenv("ZELVIX_TEST_START_ERROR")
if failure then error(failure) end

return zelvixenv
