-- testhost: --knockout @
-- each: GetGLContextImpl_inSetRelativeMouseMode OpenGLRenderContext_typename VulkanRenderContext_typename SDL_PollEvent SDL_PollEventSummer SDL_PollEvent,SDL_PollEventSummer UI_CCore_Render_CallToolTipManager SDLQuitCallWrapper vk_dispatch_table vk_instance vk_device vk_physical_device vk_swapchain vk_swapdata vk_graphics_queue vk_present_queue
-- Set-up on a Windows host without one of the overlay's places: each gives
-- its message and the set-up's failure, what was placed before stays and
-- nothing after it is written (a host without either render-context class
-- keeps both tables), a later doPatches does not try again, and the host's
-- frames, events and quit still work. The later poll shape alone, or the
-- usual one alone, is hooked without a message.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"

-- message (nil: set up without one), and how far the set-up got: 0 nothing
-- written, 1 the tables' slot 0, 2 and the poll slot, 3 and the tool-tip
-- call, 4 everything
local cases = {
  ["GetGLContextImpl_inSetRelativeMouseMode"] = {"Can't find GetGLContextImpl_inSetRelativeMouseMode", 0},
  ["OpenGLRenderContext_typename"] = {"VTableWinByName: .?AVOpenGLRenderContext@@ not found", 0},
  ["VulkanRenderContext_typename"] = {"VTableWinByName: .?AVVulkanRenderContext@@ not found", 0},
  ["SDL_PollEvent"] = {nil, 4},
  ["SDL_PollEventSummer"] = {nil, 4},
  ["SDL_PollEvent,SDL_PollEventSummer"] = {"Can't find call to SDL_PollEventSummer", 1},
  ["UI_CCore_Render_CallToolTipManager"] = {"Can't find UI::CCore::Render call to CToolTipManager", 2},
  ["SDLQuitCallWrapper"] = {"Can't find SDLQuitCallWrapper", 3},
  ["vk_dispatch_table"] = {"Can't find DynamicDispatchForVkInstance", 4},
  ["vk_instance"] = {"Can't find VulkanRenderContext_VkInstance location", 4},
  ["vk_device"] = {"Can't find VulkanRenderContext_VkDevice location", 4},
  ["vk_physical_device"] = {"Can't find VulkanRenderContext_VkPhysicalDevice location", 4},
  ["vk_swapchain"] = {"Can't find VulkanRenderContext_VkSwapchainKHR location", 4},
  ["vk_swapdata"] = {"Can't find VulkanRenderContext_SwapData location", 4},
  ["vk_graphics_queue"] = {"Can't find VulkanRenderContext_m_graphicQueue location", 4},
  ["vk_present_queue"] = {"Can't find VulkanRenderContext_m_presentQueue location", 4},
}
local knocked = table.concat(host.knockouts(), ",")
local case = assert(cases[knocked], "no case for " .. knocked)
local message, reached = case[1], case[2]
local SETUP_FAILED = "FAILED TO SetupOpenGL, please disable native / rendertype via settings.lua"

local z = require "Zelvix2Native"
z.doPatches()
if message then
  assert_eq(overlay.count(message), 1, "dialogs with " .. message)
  assert_eq(overlay.count(SETUP_FAILED), 1, "set-up failure dialogs")
  assert_eq(#overlay.dialogs(), 2, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
else
  assert_eq(#overlay.dialogs(), 0, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
end

local places = host.overlay_places()
local function hooked(step, place, hooked_value, host_value)
  assert_eq(places[place], reached >= step and hooked_value or host_value, place)
end
hooked(1, "opengl_slot0", "module", "host")
hooked(1, "vulkan_slot0", "module", "host")
hooked(2, "poll_slot", "module", "sdl")
hooked(3, "tooltip_call", "other", "host")
hooked(4, "quit_jump", "other", "host")

-- the host goes on: frames, events and quit reach its own functions
host.key(overlay.SDL.SCANCODE_C)
host.frame(3)
assert_eq(host.counters().tooltip_renders, 3, "tool-tip renders")
assert_eq(#host.events(), 2, "the key's events reached the host")
assert_eq(host.quit(), true, "quit path")
assert_eq(host.counters().quit_wrapper_calls, 1, "host's quit wrapper")

z.doPatches()
assert_eq(overlay.count(SETUP_FAILED), message and 1 or 0, "no second set-up")
