-- display: xvfb
-- Presents of another swapchain: a second window of the Vulkan game, opened
-- while the overlay runs, is made and presented on its own untouched while
-- the main window keeps its overlay, also when the main window's swapchain
-- is re-created next; presented together with the main window in one call,
-- it ends the renderer (logged) and both images pass untouched, until a
-- teardown and the next start draw again.
local overlay = require "overlay"
local hooks = overlay.hooks

local SECOND_CLEAR = "0,128,0"
local COUNT_2 = "ZelvixVulkanRender::Hook_vkQueuePresentKHR swapchainCount 2"

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.frame(3)
assert_eq(hooks.state().stage, 3, "running")
host.second_window(false)
host.frame(3)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "main window drawn")
for _, at in ipairs({{106, 3}, {5, 5}, {150, 100}}) do
  assert_eq(overlay.pixel(at[1], at[2], "second"), SECOND_CLEAR, "second window untouched at " .. at[1] .. "," .. at[2])
end
host.resize(800, 600)
host.frame(3)
assert_contains(host.output(), "swapchain_width, swapchain_height = 800,600", "rebuilt for the main window")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "main window drawn after its re-creation")
assert_eq(overlay.pixel(106, 3, "second"), SECOND_CLEAR, "second window still untouched")
host.resize(1024, 720)
host.frame(2)
overlay.validation_clean("second window")

-- both in one present: the renderer ends, the images go through untouched
host.second_window(true)
host.frame(2)
assert_eq(overlay.dialogs_with(COUNT_2), 1, "swapchain count logged once")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "no overlay once the renderer ended")
assert_eq(overlay.pixel(106, 3, "second"), SECOND_CLEAR, "second window untouched")
host.frame(2)
assert_eq(overlay.dialogs_with(COUNT_2), 1, "later presents pass straight through")

-- back to separate presents; a teardown and the next start draw again
host.second_window(false)
host.quit()
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "main window drawn again")
assert_eq(overlay.pixel(106, 3, "second"), SECOND_CLEAR, "second window still untouched")
assert_eq(#host.dialogs(), 1, "no other dialog")
overlay.validation_clean()
