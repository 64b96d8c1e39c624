-- testhost: --set sdl=none
-- A host that has not started SDL when scripts call doPatches: the overlay
-- reports it and is not set up; a later doPatches does not try again.
local overlay = require "overlay"

local z = assert(require "Zelvix2Native")
z.doPatches()
assert_eq(overlay.dialogs_with("SDL_WasInit failed"), 1, "its message")
assert_eq(overlay.dialogs_with("FAILED TO SetupOpenGL, please disable native / rendertype via settings.lua"), 1,
          "set-up failure reported")
local s = overlay.hooks.state()
assert_eq(s.stage, 0, "not set up")
assert_eq(s.setup_done, true, "tried once")
z.doPatches()
assert_eq(#host.dialogs(), 2, "no second try")
