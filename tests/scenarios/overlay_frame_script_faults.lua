-- display: xvfb
-- also on: gcstress
-- Script code that raises where the frame reaches into a state outside the
-- script's own calls: a registry whose metatable raises when the frame looks
-- up the render function, and a finaliser that raises at the allocation of
-- reading a number error value typed into the console, or of a number key
-- listed by completion. Each becomes an error the player is shown; the
-- frames go on.
local overlay = require "overlay"
local in_frame = require "in_frame"
local hooks, SDL = overlay.hooks, overlay.SDL

local z = overlay.start()
host.frame(2)

-- the render function's lookup
overlay.in_main(z, [[
  debug.setmetatable(debug.getregistry(), {__index = function(_, k)
    if k == "_ZELVIX_RENDERFN" then error("the registry refuses") end
  end})
]])
host.frame(2)
assert_contains(host.output(), "GUIBridge_Render error:\n", "the lookup's error logged")
assert_contains(host.output(), "the registry refuses", "with its message")
assert(hooks.state().render_errors >= 4, "counted, each pass of each frame: " .. hooks.state().render_errors)
overlay.in_main(z, "debug.setmetatable(debug.getregistry(), nil) Z.setGUIRenderFn(function() end)")
host.frame(1)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "the menu bar is drawn")

-- A finaliser that counts down once armed and raises at zero; each one
-- leaves the next behind. Where the collector finishes a cycle at every
-- allocation check (the collector-stress tree) it fires at the
-- module's own allocation that follows the script's last one: reading a
-- number error value, converting a number key for completion.
in_frame.focus_console()
local function enter(line)
  host.text(line)
  host.key(SDL.SCANCODE_RETURN)
  host.frame(3)
end
local function shown(needle)
  for _, l in ipairs(hooks.console_lines()) do
    if l:find(needle, 1, true) then return true end
  end
  return false
end
overlay.in_main(z, [[
  collectgarbage("setpause", 0) collectgarbage("setstepmul", 1000000)
  armed = 0
  function arm()
    setmetatable({}, {__gc = function()
      arm()
      if armed > 0 then
        armed = armed - 1
        if armed == 0 then error("boom in finalizer") end
      end
    end})
  end
  arm()
  nums = {10, 20, 30}
]])

-- the error value of a typed line: one check at the call of error, the
-- next one the console's own
enter("armed = 2 error(42, 0)")
assert(shown("Console::Execute: 42"), "the number error value shown")

-- completion: armed by the render function, run just before the console in
-- each frame
overlay.in_main(z, [[
  arming = 3
  Z.setGUIRenderFn(function(pass)
    if pass == 1 and arming > 0 then arming = arming - 1 armed = 1 end
  end)]])
host.text("nums.")
host.key(SDL.SCANCODE_TAB)
host.frame(3)
local _, _, _, line = hooks.console()
assert(line:find("^nums"), "the line as typed, or completed: " .. line)
host.key(SDL.SCANCODE_RETURN)
host.frame(2)
overlay.in_main(z, "armed = 0 Z.setGUIRenderFn(function() end)")
assert_eq(#host.dialogs(), 0, "no dialog")

-- Error values without a text of their own, wherever the module logs a
-- script's error: described as the standalone interpreter describes them,
-- or by the value's own __tostring; one that raises or gives no string
-- leaves the description.
overlay.in_main(z, [[
  told = setmetatable({}, {__tostring = function() return "told by its __tostring" end})
  refusing = setmetatable({}, {__tostring = function() error("no text here") end})
  numbered = setmetatable({}, {__tostring = function() return 7 end})
]])
local screen = host.open_mod_screen{mods = {{"one", 1}, {"two", 1}}, active = {0, -1}}
host.frame(2)
local values = {
  {"{}", "(error object is a table value)"},
  {"nil", "(error object is a nil value)"},
  {"told", "told by its __tostring"},
  {"refusing", "(error object is a table value)"},
  {"numbered", "(error object is a table value)"},
}
local places = {
  {"render function", function(v)
    overlay.in_main(z, "Z.setGUIRenderFn(function() error(" .. v .. ") end)")
    host.frame(1)
    overlay.in_main(z, "Z.setGUIRenderFn(function() end)")
    return "GUIBridge_Render error:\n"
  end},
  {"mod-list callback", function(v)
    overlay.in_main(z, "Z.setModListCallbackFn(function() error(" .. v .. ") end)")
    host.mod_click(screen, 2)
    host.frame(1)
    return "GUIBridge_NotifyModList error :\n"
  end},
  {"console", function(v)
    enter("error(" .. v .. ")")
    return "Console::Execute: "
  end},
  {"runString", function(v)
    z.LuaStates.runString("Zelvix Main LUA", "error(" .. v .. ")")
    return "LUAObject::runString<Zelvix Main LUA>(error(" .. v .. ")) (error): \n"
  end},
}
for _, place in ipairs(places) do
  for _, value in ipairs(values) do
    local before = #host.output()
    local prefix = place[2](value[1])
    assert_contains(host.output():sub(before + 1), prefix .. value[2] .. "\n", place[1] .. ", error(" .. value[1] .. ")")
  end
end
host.close_mod_screen(screen)
assert_eq(#host.dialogs(), 0, "no dialog")
