-- testhost: --set stdout=capture
-- The overlay's set-up on the Windows host: every place is found and
-- hooked (both render-context tables' slot 0, the SDL_PollEvent import
-- slot, the tool-tip call, the quit wrapper's tail jump) without a dialog,
-- and each hook hands on to the host's own function: the host's frames, its
-- event loop, its render-context destruction and its quit keep working.
-- The Vulkan objects' offsets and the destructor hooks are logged. A
-- second doPatches sets nothing up again.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"
local z = require "Zelvix2Native"
z.setSettings({verbosity = 99})

local before = host.overlay_places()
assert_eq(before.opengl_slot0, "host", "OpenGL slot 0 before")
assert_eq(before.poll_slot, "sdl", "poll slot before")
assert_eq(before.tooltip_call, "host", "tool-tip call before")
assert_eq(before.quit_jump, "host", "quit jump before")

z.doPatches()
assert_eq(#overlay.dialogs(), 0, "overlay dialogs at set-up: " .. (overlay.dialogs()[1] or ""))
local after = host.overlay_places()
assert_eq(after.opengl_slot0, "module", "OpenGL slot 0")
assert_eq(after.vulkan_slot0, "module", "Vulkan slot 0")
assert_eq(after.poll_slot, "module", "poll slot")
assert_eq(after.tooltip_call, "other", "tool-tip call through a stub")
assert_eq(after.quit_jump, "other", "quit jump through a stub")

-- the offsets found at the host's Vulkan sites (the Windows host's own
-- record for the graphics queue)
local out = host.stdout()
for _, line in ipairs({
  "Pos_VulkanRenderContext_VkInstance  00000050", "Pos_VulkanRenderContext_VkDevice  00000060",
  "Pos_VulkanRenderContext_VkSwapchainKHR  000001B0", "Pos_VulkanRenderContext_swapdata  000006F8",
  "Pos_VulkanRenderContext_m_graphicQueue 000000E8", "Pos_VulkanRenderContext_m_presentQueue 000000F0",
}) do
  assert(out:find(line, 1, true), "logged: " .. line)
end

-- frames: the host's tool-tip render runs once per frame through the hook
host.frame(3)
assert_eq(host.counters().tooltip_renders, 3, "tool-tip renders")

-- the event loop: keys reach the host through the filter (no overlay runs
-- without a window, so nothing is taken): right Alt down, C down, C up,
-- right Alt up
local SCANCODE_C, SCANCODE_RALT = overlay.SDL.SCANCODE_C, 230
host.key(SCANCODE_C, "ralt")
host.frame()
local events = host.events()
assert_eq(#events, 4, "events the host received")
for i, want in ipairs({{0x300, SCANCODE_RALT}, {0x300, SCANCODE_C}, {0x301, SCANCODE_C}, {0x301, SCANCODE_RALT}}) do
  assert_eq(events[i].type, want[1], "event " .. i .. ": down or up")
  assert_eq(events[i].key, want[2], "event " .. i .. ": its key")
end
assert_eq(host.peek(), 0, "nothing queued")

-- destruction through slot 0 reaches the host's destructors
out = host.stdout(function()
  assert_eq(host.destroy_renderer(), true, "OpenGL slot 0 returned the object")
  host.set_renderer("vulkan")
  assert_eq(host.destroy_renderer(), true, "Vulkan slot 0 returned the object")
end)
assert_match(out, "OpenGLRenderContext_DestructorHook: %x+", "OpenGL destructor hook logged")
assert_match(out, "VulkanRenderContext_DestructorHook: %x+", "Vulkan destructor hook logged")
-- a capture inside the whole run's: its text is in both
local all = host.stdout()
assert_eq(all:sub(-#out), out, "the whole run's capture holds the inner one's text")
local c = host.counters()
assert_eq(c.destroyed_opengl, 1, "host's OpenGL destructor")
assert_eq(c.destroyed_vulkan, 1, "host's Vulkan destructor")

-- quit through the wrapper's hook
assert_eq(host.quit(), true, "quit path returned the application")
assert_eq(host.counters().quit_wrapper_calls, 1, "host's quit wrapper")

z.doPatches()
assert_eq(#overlay.dialogs(), 0, "overlay dialogs after a second doPatches")
