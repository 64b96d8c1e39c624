-- display: xvfb
-- The Vulkan game moves to a new device and keeps its render context: it
-- destroys its swapchain through its table (the overlay's objects on the
-- old device go with it) and fills the table again from the new device,
-- over the overlay's hooks. The overlay starts over on the new device in
-- its next frame and is drawn in the very next present, with no check():
-- on a game that presents on its UI thread and on one that presents on a
-- thread of its own. Its hooks are then in the new table (a resize
-- rebuilds it); the validation layer stays quiet, no dialog.
local overlay = require "overlay"
local hooks = overlay.hooks

local function le64(s)
  local v = 0
  for i = 8, 1, -1 do v = v * 256 + s:byte(i) end
  return v
end
local context = host.vulkan_context()
local function device() return le64(host.read_bytes(context + 96, 8)) end

local z = overlay.start_vulkan()
host.mouse_move(700, 500)
host.frame(3)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn on the first device")

local function switched(what)
  local before = device()
  host.switch_device()
  assert(device() ~= before, what .. ": the context names a new device")
  host.frame(1)
  assert_eq(hooks.state().stage, 3, what .. ": running")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": drawn in the next present")
  assert_eq(overlay.pixel(700, 500), overlay.CLEAR, what .. ": the rest is the host's")
end
switched("presented on the UI thread")
host.present_thread(true)
switched("presented on the game's present thread")
host.present_thread(false)

host.resize(800, 600)
host.frame(2)
assert_contains(host.output(), "swapchain_width, swapchain_height = 800,600", "rebuilt through the new table")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "drawn after the resize")
assert_eq(#host.dialogs(), 0, "no dialog")
overlay.validation_clean()
