-- testhost: --set vk_case=@
-- each: destroy keep
-- display: xvfb
-- The Vulkan game minimised, with its swapchain destroyed and none named in
-- its render context (destroy) or kept with the context at 0 x 0 (keep),
-- when the overlay starts: at its first frame, after check(), after the
-- game switched its render context, and minimised while the overlay runs.
-- The overlay starts, draws nothing until there is a swapchain of a real
-- size, and draws again once the game is back; no crash, the validation
-- layer stays quiet, no dialog.
local overlay = require "overlay"
local hooks = overlay.hooks

local how = host.options().set.vk_case

local function back(what)
  host.restore()
  host.frame(3)
  assert_eq(hooks.state().stage, 3, what .. ": running")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": drawn once the game is back")
  assert_eq(overlay.pixel(700, 500), overlay.CLEAR, what .. ": the rest is the host's")
  overlay.validation_clean(what)
end

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.minimise(how)
host.frame(3)
assert_eq(hooks.state().stage, 3, "started while minimised")
assert_contains(host.output(), "InitSwapchain: no swapchain to draw in", "waits for a swapchain")
back("first start")

host.minimise(how)
z.check()
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again after check() while minimised")
back("after check()")

host.minimise(how)
host.destroy_renderer()
host.set_renderer("vulkan")
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again on the next render context while minimised")
back("after the render context's switch")

host.minimise(how)
host.frame(3)
back("minimised while running")

assert_eq(#host.dialogs(), 0, "no dialog")
