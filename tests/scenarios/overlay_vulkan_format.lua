-- display: xvfb
-- The overlay on swapchains of either format the window offers: started on
-- an sRGB swapchain, then with the swapchain re-created in the other format
-- by a game that fills its swap-data record only once the creation
-- returned. The render pass and views follow the swapchain being made, and
-- the colours come out the same on UNORM and sRGB images. A swapchain the
-- game makes with images for transfers only (it clears into them) is made
-- with the overlay's use too, and the overlay draws into it as into any,
-- also after a start on it. The validation layer stays clean.
local overlay = require "overlay"

local MOD = "200,40,40"
local MOD_AT = {360, 240}  -- inside the mod's window at 300,200 (120 x 80)

local z = overlay.start_vulkan()
host.swapchain_format("srgb")  -- before the renderer starts: it starts on sRGB images
overlay.mod_window(z, 300, 200, 120, 80, MOD)
host.mouse_move(700, 500)
host.frame(3)
assert_eq(overlay.hooks.state().stage, 3, "running")

for _, step in ipairs({"started", "unorm", "srgb", "unorm"}) do
  if step ~= "started" then
    host.swapchain_format(step)
    host.frame(3)
  end
  local what = step == "started" and "started on srgb" or "re-created in " .. step
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
  assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), MOD, what .. ": mod window")
  overlay.validation_clean(what)
end
assert_eq(overlay.pixel(700, 500), overlay.CLEAR, "the host's own picture on UNORM")

host.swapchain_usage("transfer")
host.frame(3)
for _, what in ipairs({"images for transfers only", "started on images for transfers only"}) do
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
  assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), MOD, what .. ": mod window")
  assert_eq(overlay.pixel(700, 500), overlay.CLEAR, what .. ": the host's own picture")
  overlay.validation_clean(what)
  z.check()
  host.frame(3)
end
assert_eq(#host.dialogs(), 0, "no dialog")
