-- display: xvfb
-- also on: gcstress
-- A mod's window of more than 65,536 vertices in the overlay of the OpenGL
-- game, whose back end draws with the width of the module's indices: no
-- assertion dialog, and the button drawn after the text shows, so its
-- indices reached the renderer whole.
local overlay = require "overlay"
local many = require "many_vertices"

many.draw(overlay.start())
assert_eq(#host.dialogs(), 0, "no assertion dialog")
assert_eq(overlay.pixel(many.BUTTON_AT[1], many.BUTTON_AT[2]), many.BUTTON, "the button after the text shows")
