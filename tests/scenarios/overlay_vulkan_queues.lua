-- testhost: --set vk_queues=@
-- each: split nographics
-- display: xvfb
-- The Vulkan game's render context names a graphics queue other than the
-- queue it presents on, which a thread of the game's submits to while the
-- game presents on its present thread (split), or a present queue of a
-- family that cannot draw (nographics). The overlay submits only to the
-- queue a present was given: it draws with it where that queue's family
-- can (split); otherwise it draws nothing on that swapchain and says so
-- once in the log. Restarts change neither; the validation layer (its
-- thread checks too) stays quiet, no dialog.
local overlay = require "overlay"
local hooks = overlay.hooks

local case = host.options().set.vk_queues
local REFUSED = "the overlay draws nothing on swapchain"

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.present_thread(true)
for round = 1, 3 do
  host.frame(2)
  for _ = 1, 8 do
    if case == "split" then
      host.during_present(function() host.submit_graphics() end)
    else
      host.frame(1)
    end
  end
  assert_eq(hooks.state().stage, 3, "running, round " .. round)
  if case == "split" then
    assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn with the present's queue, round " .. round)
  else
    assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "nothing drawn, round " .. round)
  end
  assert_eq(overlay.pixel(700, 500), overlay.CLEAR, "the host's own picture, round " .. round)
  overlay.validation_clean("round " .. round)
  z.check()
end
host.present_thread(false)

local _, said = host.output():gsub(REFUSED, "")
assert_eq(said, case == "split" and 0 or 1, "said once in the log when nothing is drawn")
assert_eq(#host.dialogs(), 0, "no dialog")
