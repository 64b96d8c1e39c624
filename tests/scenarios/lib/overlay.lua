-- Shared steps of the overlay scenarios: a window, the module loaded and set
-- up, code in the main module-owned state, and the SDL numbers they use.
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../lib/scenario.lua")

local M = {}

-- The overlay's helper runs the module's interpreter on this state: it is
-- loaded on first use, once the module has started here and its
-- interpreter knows the objects the stand-in's interpreter shares with it
-- (before that, a collection inside the helper would free the stand-in's
-- own empty node).
M.hooks = setmetatable({}, {__index = function(_, k) return require("zelvix_overlayhooks")[k] end})

M.SDL = {
  KEYDOWN = 0x300, KEYUP = 0x301, TEXTINPUT = 0x303,
  MOUSEMOTION = 0x400, MOUSEBUTTONDOWN = 0x401, MOUSEBUTTONUP = 0x402, MOUSEWHEEL = 0x403,
  WINDOWEVENT = 0x200,
  SCANCODE_C = 6, SCANCODE_RETURN = 40, SCANCODE_TAB = 43, SCANCODE_DOWN = 81, SCANCODE_UP = 82,
}

-- Colours the tests probe: the stand-in's clear colour and Dear ImGui's dark
-- menu bar.
M.CLEAR = "64,128,191"
M.MENUBAR = "36,36,36"

-- which: "second" reads the Vulkan game's second window.
function M.pixel(x, y, which)
  local r, g, b = host.pixel(x, y, which)
  return string.format("%d,%d,%d", r, g, b)
end

-- Opens the window, loads the module, applies the settings and sets up.
function M.start(settings)
  host.open_window()
  local z = assert(require "Zelvix2Native", "the module did not load")
  z.setSettings(settings or {verbosity = 99})
  z.doPatches()
  return z
end

-- Opens the stand-in's Vulkan game window, loads the module and sets up.
function M.start_vulkan(settings)
  host.open_window("vulkan")
  local z = assert(require "Zelvix2Native", "the module did not load")
  z.setSettings(settings or {verbosity = 99})
  z.doPatches()
  return z
end

-- A mod's window drawn by the main state's render callback: the colour
-- "r,g,b" filling x, y, w, h.
function M.mod_window(z, x, y, w, h, colour)
  local r, g, b = colour:match("(%d+),(%d+),(%d+)")
  local hooks_path = host.options().cpath:gsub("%?", "zelvix_overlayhooks")
  M.in_main(z, string.format([[
    H = H or package.loadlib(%q, "luaopen_zelvix_overlayhooks")()
    Z.setGUIRenderFn(function(pass)
      if pass == 1 then H.imgui_window("mod window", %d, %d, %d, %d, %s, %s, %s) end
    end)
  ]], hooks_path, x, y, w, h, r, g, b))
end

-- Every Vulkan validation message so far fails the scenario.
function M.validation_clean(what)
  local errors = host.vk_validation()
  assert_eq(#errors, 0, (what or "validation") .. ": " .. (errors[1] or ""))
end

-- Runs code in the main module-owned state, where Z is that state's module
-- table.
function M.in_main(z, code)
  M.hooks.main_state()
  local path = host.options().mod .. "/bin/Zelvix2Native.so"
  local prelude = string.format("Z = Z or package.loadlib(%q, 'luaopen_Zelvix2Native')() ", path)
  z.LuaStates.runString("Zelvix Main LUA", prelude .. code)
end

-- The events of the given type among what the host received.
-- The name under which the module lists the scenario's own state, for
-- code of the module's states that drives the host through it.
function M.host_state_name(z)
  for _, st in ipairs(z.LuaStates.getAll()) do
    if st.id == string.format("%.0f", host.state_address()) then return st.name end
  end
  error("the scenario's state is not listed", 2)
end

function M.count(events, type, field, value)
  local n = 0
  for _, e in ipairs(events) do
    if e.type == type and (field == nil or e[field] == value) then n = n + 1 end
  end
  return n
end

-- The dialogs whose text holds the needle.
M.dialogs_with = shared.dialogs_with

return M
