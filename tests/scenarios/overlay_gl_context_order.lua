-- display: xvfb
-- The game replaces its OpenGL render context with one on a new GL context,
-- in each order a game may do it, and loads objects of its own into the new
-- context (their names start from 1 again there, as the overlay's did in
-- the old one): the overlay's teardown deletes its GL objects only on the
-- context that made them, so every object of the game stays, and the
-- overlay starts again on the new context.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start()
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")

local orders = {
  -- the new context made and loaded before the old render context goes, as
  -- when a smart pointer's object is replaced
  "new first",
  -- the old render context destroyed with its own context current
  "old first",
  -- the old GL context deleted first: none is current at the teardown
  "old gone",
  -- once more after a restart of the overlay on a context of the game's
  "new first",
}
for round, order in ipairs(orders) do
  local what = string.format("%s (round %d)", order, round)
  host.replace_gl_context(order)
  local s = hooks.state()
  assert_eq(s.stage, 2, what .. ": torn down")
  assert_eq(s.platform_backend or s.renderer_backend, false, what .. ": back ends shut down")
  local alive, made = host.gl_objects()
  assert_eq(alive, made, what .. ": the game's objects in its new context after the teardown")
  host.frame(2)
  assert_eq(hooks.state().stage, 3, what .. ": started on the new context")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar drawn on the new context")
  assert_eq(host.gl_objects(), made, what .. ": the game's objects beside the overlay's")
end
assert_eq(host.counters().destroyed_opengl, #orders, "the host's destructor ran each time")

-- the teardown on the context the overlay made its objects on deletes
-- them there, and only them
host.quit()
local alive, made = host.gl_objects()
assert_eq(alive, made, "the game's objects after a teardown on their context")
assert_eq(#host.dialogs(), 0, "no assertion or error dialog")
