-- display: xvfb
-- also on: gcstress
-- also on: testhost_static
-- The overlay's script interface: render callbacks of the main state called
-- with pass 2 inside the menu bar (only while it is shown) and pass 1 every
-- frame; a failing callback counts towards the budget of ten and is not
-- called again once it is spent, until setGUIRenderFn; argument checks; the
-- mod-list bridge with a list the scenario hands it; unlockMouse.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local z = overlay.start()
for _, name in ipairs({"getGUIBindings", "getUIScale", "setUIScale", "getRenderMode", "setGUIRenderFn",
                       "setModListCallbackFn", "setActiveModList", "unlockMouse", "canChangeActiveModList"}) do
  assert_eq(type(z[name]), "function", name)
end
local bindings = z.getGUIBindings()
assert_eq(type(bindings.Begin), "function", "bindings: Dear ImGui functions")
assert_eq(type(bindings.constant), "table", "bindings: constant tables")
assert_eq(z.getRenderMode(), 1, "render mode")
assert_eq(z.canChangeActiveModList(), false, "no mod-selection model known")
assert_eq(z.setActiveModList({}), -1, "no model took the list")

-- argument errors: a line on standard error, a Lua error, nothing stored
for _, f in ipairs({"setGUIRenderFn", "setModListCallbackFn"}) do
  local ok, err = pcall(z[f], 42)
  assert_eq(ok, false, f .. "(42) fails")
  assert_contains(err, "please pass a function pointer", f .. " message")
end
assert_contains(host.stderr(), "please pass a function pointer 0x", "standard error line")
local ok, err = pcall(z.setActiveModList, 1)
assert_eq(ok, false, "setActiveModList(1) fails")
assert_contains(err, "please pass a table ", "setActiveModList message")
assert_contains(host.stderr(), "please pass a table 0x", "standard error line for the table")

-- pass order: one frame shows "2" (menu bar) before "1"
overlay.in_main(z, [[
  passes = {}
  Z.setGUIRenderFn(function(pass) passes[#passes + 1] = pass end, 42)  -- the extra argument is not stored
  function report() print("passes: " .. table.concat(passes, ",")) passes = {} end
]])
host.frame(2)
overlay.in_main(z, "report()")
assert_contains(host.output(), "passes: 2,1,2,1\n", "pass 2 in the menu bar, then pass 1, each frame")

-- the game state's callback follows the main state's in each pass
hooks.game_state()
local path = host.options().mod .. "/bin/Zelvix2Native.so"
z.LuaStates.runString("Zelvix Game Env", string.format([[
  G = package.loadlib(%q, 'luaopen_Zelvix2Native')()
  G.setGUIRenderFn(function(pass) print("game pass " .. pass) end)
]], path))
overlay.in_main(z, 'Z.setGUIRenderFn(function(pass) print("main pass " .. pass) end)')
host.frame(1)
assert_contains(host.output(), "main pass 2\ngame pass 2\nmain pass 1\ngame pass 1\n", "main, then game, in each pass")
overlay.in_main(z, [[Z.setGUIRenderFn(function(pass) passes[#passes + 1] = pass end)]])
z.LuaStates.runString("Zelvix Game Env", "G.setGUIRenderFn(function() end)")
host.frame(1)
overlay.in_main(z, "report()")

-- with the menu hidden pass 2 is not called
host.key(SDL.SCANCODE_C, "ralt")
host.frame(4)
overlay.in_main(z, "report()")
host.frame(2)
overlay.in_main(z, "report()")
assert_contains(host.output(), "passes: 1,1\n", "only pass 1 while the menu is hidden")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(4)

-- the error budget: a callback failing in both passes runs eleven times,
-- then no more until setGUIRenderFn is called again
overlay.in_main(z, [[
  calls = 0
  Z.setGUIRenderFn(function(pass) calls = calls + 1 error("render failed " .. calls) end)
]])
host.frame(10)
overlay.in_main(z, 'print("failing calls: " .. calls)')
assert_contains(host.output(), "failing calls: 11\n", "eleven failed calls, then none")
assert_eq(hooks.state().render_errors, 11, "errors counted")
assert_contains(host.output(), "GUIBridge_Render error:", "errors logged")
assert_contains(host.output(), "render failed 1", "with the callback's message")
overlay.in_main(z, "Z.setGUIRenderFn(function(pass) calls = calls + 1 end)")
assert_eq(hooks.state().render_errors, 0, "budget reset")
host.frame(1)
overlay.in_main(z, 'print("calls after reset: " .. calls)')
assert_contains(host.output(), "calls after reset: 13\n", "called again after setGUIRenderFn")

-- a callback failing inside a window, a menu and pushed styles: what it
-- opened is closed again, and the frames go on without assertions
local hooks_path = host.options().cpath:gsub("%?", "zelvix_overlayhooks")
overlay.in_main(z, string.format([[
  H = H or package.loadlib(%q, "luaopen_zelvix_overlayhooks")()
  Z.setGUIRenderFn(function(pass)
    H.imgui_begin("left open")
    H.imgui_push()
    if pass == 2 then H.imgui_begin_menu("Mine") end
    error("failed inside a window")
  end)
]], hooks_path))
host.frame(4)
assert_eq(#host.dialogs(), 0, "no assertion after callbacks that left scopes open")
assert_contains(host.output(), "GUIBridge_Render: closed ", "scopes closed")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "the menu bar is still drawn")
overlay.in_main(z, "Z.setGUIRenderFn(function() end)")

-- mod lists: the callback gets what the bridge hands it; nil for none
overlay.in_main(z, [[
  Z.setModListCallbackFn(function(list, from)
    print("modlist: " .. (list and table.concat(list, "+") or "nil") .. " from " .. tostring(from))
  end, 42)  -- the extra argument is not stored
]])
assert_eq(hooks.notify_modlist('return {"a", "b"}'), 1, "callback called")
assert_contains(host.output(), "modlist: a+b from scenario\n", "list handed over")
assert_eq(hooks.notify_modlist(), 1, "callback called with nil")
assert_contains(host.output(), "modlist: nil from nil\n", "nil handed over")
overlay.in_main(z, "Z.setModListCallbackFn(function() error('modlist failed') end)")
assert_eq(hooks.notify_modlist(), 1, "a failing callback still counts as called")
assert_contains(host.output(), "GUIBridge_NotifyModList error :", "its error logged")

-- unlockMouse releases the host's grab and relative mode
host.grab_mouse()
z.unlockMouse()
local grabbed, relative = host.mouse_grabbed()
assert_eq(grabbed, false, "grab released")
assert_eq(relative, false, "relative mode off")
assert_contains(host.output(), "GUIBridge_UnlockMouse called\n", "unlockMouse line")
assert_eq(#host.dialogs(), 0, "no dialog")
