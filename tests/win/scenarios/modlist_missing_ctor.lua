-- testhost: --profile --build 29000 --knockout ModDataProvider_Constructor1
-- A build below 29231 without the first constructor's site: the finder
-- reports it and stops there, so neither the second constructor nor the
-- destructor is hooked.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
assert_eq(lib.dialogs_with("Can't find fragCode_UI_ModDataProvider_Constructor1_VXR2"), 1, "reported")
assert_eq(lib.dialogs_with("Constructor2"), 0, "the second constructor not tried")
assert_eq(host.redirected("ModDataProvider_Constructor2"), false, "second constructor left alone")
assert_eq(host.redirected("ModDataProvider_Destructor"), false, "destructor left alone")
local id = host.open_mod_screen {mods = {{"a", 1}}, active = {0}, ctor = 2}
assert_eq(z.canChangeActiveModList(), false, "its models are not tracked")
assert_eq(host.close_mod_screen(id), true, "closed")
