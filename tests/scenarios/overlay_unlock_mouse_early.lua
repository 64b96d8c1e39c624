-- also on: testhost_static
-- unlockMouse called by a mod at load time, before the game has opened a
-- window (SDL runs without its video part, as the game's does then): there
-- is nothing to release, the call writes its line and returns.
local overlay = require "overlay"

local z = assert(require "Zelvix2Native", "the module did not load")
z.setSettings({verbosity = 99})
local ok, err = pcall(z.unlockMouse)
assert_eq(ok, true, "unlockMouse without a window: " .. tostring(err))
assert_contains(host.output(), "GUIBridge_UnlockMouse called\n", "its line")
assert_eq(#host.dialogs(), 0, "no dialog")
