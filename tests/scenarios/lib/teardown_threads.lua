-- Shared steps of the scenarios in which the host ends its render context
-- or quits, over and over, while a script thread tears the overlay down
-- (check()) and the host's event thread polls: every teardown takes the
-- overlay's turn, so none meets another or a frame, and the overlay runs
-- as before afterwards.
local overlay = require "overlay"
local hooks = overlay.hooks

local M = {}

-- api: "opengl" or "vulkan"; rounds of two frames, each ended by the host.
function M.run(api, rounds)
  local z = api == "vulkan" and overlay.start_vulkan({verbosity = 10}) or overlay.start({verbosity = 10})
  host.frame(2)
  assert_eq(hooks.state().stage, 3, "running")
  host.event_thread(true)
  local t = host.spawn_thread([[
    local z = require "Zelvix2Native"
    host.signal("checking")
    local i = 0
    repeat
      i = i + 1
      z.check()
    until i >= 8 and host.wait("rounds done", 0)
    return i
  ]])
  assert(host.wait("checking"), "the script thread started")
  for round = 1, rounds do
    host.mouse_move(100 + round % 50, 60)
    host.text("ab")
    host.frame(2)
    if round % 8 == 0 then
      host.quit()
    else
      host.destroy_renderer()
      host.set_renderer(api)
    end
  end
  host.signal("rounds done")
  local ok, checks = t:join()
  assert_eq(ok, true, "the script thread ended: " .. tostring(checks))
  host.event_thread(false)

  local c = host.counters()
  assert_eq(api == "vulkan" and c.destroyed_vulkan or c.destroyed_opengl, rounds - math.floor(rounds / 8), "the host's destructor ran")
  assert_eq(c.quit_wrapper_calls, math.floor(rounds / 8), "the host's quit ran")
  z.check()
  host.frame(3)
  assert_eq(hooks.state().stage, 3, "running again")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
  assert_eq(#host.dialogs(), 0, "no assertion or error dialog")
end

return M
