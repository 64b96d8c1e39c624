-- testhost: --set sdl=none
-- A Windows host that has not started SDL when scripts call doPatches: the
-- overlay reports it, writes nothing into the host, and a later doPatches
-- does not try again.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"

local z = require "Zelvix2Native"
z.doPatches()
assert_eq(overlay.count("SDL_WasInit failed"), 1, "message")
assert_eq(overlay.count("FAILED TO SetupOpenGL"), 1, "set-up failure")
assert_eq(host.overlay_places().opengl_slot0, "host", "OpenGL slot 0")
assert_eq(host.overlay_places().poll_slot, "sdl", "poll slot")
z.doPatches()
assert_eq(#overlay.dialogs(), 2, "no second try: " .. table.concat(overlay.dialogs(), " | "))
