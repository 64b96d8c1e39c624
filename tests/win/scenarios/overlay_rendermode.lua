-- "rendermode" 2 on the Windows host: doPatches sets nothing up and writes
-- nothing into the host, and may set up later: with "rendermode" 1 the next
-- doPatches hooks every place.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"

local z = require "Zelvix2Native"
z.setSettings({rendermode = 2})
z.doPatches()
local places = host.overlay_places()
assert_eq(places.opengl_slot0, "host", "OpenGL slot 0")
assert_eq(places.vulkan_slot0, "host", "Vulkan slot 0")
assert_eq(places.poll_slot, "sdl", "poll slot")
assert_eq(places.tooltip_call, "host", "tool-tip call")
assert_eq(places.quit_jump, "host", "quit jump")
host.frame(2)
assert_eq(host.counters().tooltip_renders, 2, "the host's frames")

z.setSettings({rendermode = 1})
z.doPatches()
places = host.overlay_places()
assert_eq(places.opengl_slot0, "module", "OpenGL slot 0 later")
assert_eq(places.poll_slot, "module", "poll slot later")
assert_eq(places.quit_jump, "other", "quit jump later")
assert_eq(#overlay.dialogs(), 0, "overlay dialogs: " .. table.concat(overlay.dialogs(), " | "))
