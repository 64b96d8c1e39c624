-- display: xvfb
-- also on: gcstress
-- The same window of more than 65,536 vertices in the overlay of the Vulkan
-- game, drawn by the module's own renderer: no assertion dialog, the button
-- after the text shows, and the validation layer has nothing to say.
local overlay = require "overlay"
local many = require "many_vertices"

many.draw(overlay.start_vulkan())
assert_eq(#host.dialogs(), 0, "no assertion dialog")
assert_eq(overlay.pixel(many.BUTTON_AT[1], many.BUTTON_AT[2]), many.BUTTON, "the button after the text shows")
overlay.validation_clean()
