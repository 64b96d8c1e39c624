-- display: xvfb
-- labels: threads
-- The overlay's GL objects (font texture, buffers, program, shaders) are
-- deleted on their own context however the overlay is torn down: with the
-- game's GL context alive but not current when its render context ends, or
-- from a script thread (check()), they go once the context is current
-- again on the thread that draws, and restarts leave nothing behind. A
-- context deleted meanwhile, whose address a new one may get, keeps the
-- game's objects in the new one.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start({verbosity = 10})
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
local function live() return table.concat({host.gl_live()}, " ") end
local running = live()

local ways = {
  {"render context ended with its GL context not current", function()
    host.gl_current(false)
    host.destroy_renderer()
    host.gl_current(true)
    host.set_renderer("opengl")
  end},
  {"check() on a script thread", function()
    local ok, err = host.spawn_thread([[require("Zelvix2Native").check()]]):join()
    assert_eq(ok, true, tostring(err))
  end},
}
for _, way in ipairs(ways) do
  for round = 1, 4 do
    local what = string.format("%s (round %d)", way[1], round)
    way[2]()
    assert_eq(hooks.state().stage, 2, what .. ": torn down")
    host.frame(2)
    assert_eq(hooks.state().stage, 3, what .. ": started again")
    assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar drawn")
    assert_eq(live(), running, what .. ": textures, buffers, programs, shaders as with one start")
  end
end

-- left on a context the game then deletes before it makes a new one
for round = 1, 3 do
  local what = string.format("context deleted (round %d)", round)
  local ok, err = host.spawn_thread([[require("Zelvix2Native").check()]]):join()
  assert_eq(ok, true, tostring(err))
  host.replace_gl_context(round == 2 and "new first" or "old gone")
  local alive, made = host.gl_objects()
  assert_eq(alive, made, what .. ": the game's objects in its new context")
  host.frame(2)
  assert_eq(hooks.state().stage, 3, what .. ": started on the new context")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar drawn")
  assert_eq(host.gl_objects(), made, what .. ": the game's objects beside the overlay's")
end
assert_eq(#host.dialogs(), 0, "no assertion or error dialog")
