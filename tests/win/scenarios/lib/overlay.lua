-- Shared steps of the Windows overlay scenarios: the dialogs that belong to
-- the overlay (other parts of the module may report their own missing
-- sites in the same run), and the SDL numbers they use.
local M = {}

M.SDL = {
  KEYDOWN = 0x300, KEYUP = 0x301, SCANCODE_C = 6, SCANCODE_RETURN = 40,
}

-- Colours the display scenarios probe: the stand-in's clear colour and
-- Dear ImGui's dark menu bar.
M.CLEAR = "64,128,191"
M.MENUBAR = "36,36,36"

-- Texts of the overlay's set-up, frame and Vulkan discovery messages, and
-- of the interpreter's messages about the overlay's records.
local NEEDLES = {
  "SDL_WasInit", "GetGLContextImpl", "VTableWinByName", "SDL_PollEvent", "CToolTipManager",
  "SDLQuitCallWrapper", "SetupOpenGL", "VulkanRenderContext", "DynamicDispatchForVkInstance",
  "fragCode_SDL", "fragCode_UI_CCore", "fragCode_GetGLContext", "ImGui", "GUI_Render", "glewInit",
  "ZelvixVulkanRender",
}

-- The overlay's dialogs so far, as their texts.
function M.dialogs()
  local found = {}
  for _, d in ipairs(host.dialogs()) do
    for _, needle in ipairs(NEEDLES) do
      if d.text:find(needle, 1, true) then
        found[#found + 1] = d.text
        break
      end
    end
  end
  return found
end

-- The number of overlay dialogs holding the text.
function M.count(text)
  local n = 0
  for _, t in ipairs(M.dialogs()) do
    if t:find(text, 1, true) then n = n + 1 end
  end
  return n
end

function M.pixel(x, y)
  local r, g, b = host.pixel(x, y)
  return string.format("%d,%d,%d", r, g, b)
end

return M
