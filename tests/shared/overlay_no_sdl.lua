-- testhost: --set sdl=none
-- A host that has not started SDL when scripts call doPatches: the overlay
-- reports it, is not set up and writes nothing into the host; a later
-- doPatches does not try again.
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../lib/scenario.lua")
local windows = package.config:sub(1, 1) == "\\"

local z = require "Zelvix2Native"
local before = #host.dialogs()
z.doPatches()
assert_eq(shared.dialogs_with("SDL_WasInit failed"), 1, "its message")
assert_eq(shared.dialogs_with("FAILED TO SetupOpenGL, please disable native / rendertype via settings.lua"), 1,
          "set-up failure reported")
assert_eq(#host.dialogs(), before + 2, "dialogs of the set-up")
if windows then
  -- the host's places still lead where they led
  local places = host.overlay_places()
  assert_eq(places.opengl_slot0, "host", "OpenGL slot 0")
  assert_eq(places.poll_slot, "sdl", "poll slot")
else
  local s = require("zelvix_overlayhooks").state()
  assert_eq(s.stage, 0, "not set up")
  assert_eq(s.setup_done, true, "tried once")
end
z.doPatches()
assert_eq(#host.dialogs(), before + 2, "no second try")
