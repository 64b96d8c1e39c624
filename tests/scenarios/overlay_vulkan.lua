-- display: xvfb
-- The overlay on the stand-in's Vulkan game, checked on the window's
-- pixels: the menu bar, a mod's window and the console drawn into the
-- presented image; right Alt + C hiding all of it; a resize rebuilding the
-- renderer through the host's swapchain entry; teardown by destroying the
-- render context, by quit and by check(), each followed by a start that
-- draws again with the hooks left in the table; teardowns while another
-- render context or none is current; the validation layer clean.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local MOD = "200,40,40"
local MOD_AT = {360, 240}        -- inside the mod's window at 300,200 (120 x 80)
local CONSOLE_AT = {390, 637}    -- the console's input line at its first place
local FREE = {700, 500}          -- nothing of the overlay's there

local z = overlay.start_vulkan()
overlay.mod_window(z, 300, 200, 120, 80, MOD)
host.mouse_move(FREE[1], FREE[2])
host.frame(3)

local function drawn(what)
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, what .. ": menu bar")
  assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), MOD, what .. ": mod window")
  assert_eq(overlay.pixel(FREE[1], FREE[2]), overlay.CLEAR, what .. ": the rest is the host's")
end

local s = hooks.state()
assert_eq(s.stage, 3, "running")
assert_eq(s.platform_backend, true, "the SDL2 back end runs")
assert_eq(s.renderer_backend, false, "no Dear ImGui renderer back end: the module's own draws")
drawn("first frames")
assert_contains(host.output(), "swapchain_width, swapchain_height = 1024,720", "built for the host's swapchain")

-- the toggle hides the whole overlay on Vulkan, the mod's window included
host.key(SDL.SCANCODE_C, "ralt")
host.frame(3)
assert_eq(hooks.state().show_menu, false, "menu hidden")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "no menu bar")
assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), overlay.CLEAR, "no mod window")
-- hidden, the overlay takes no input: a press where the mod's window was
-- reaches the game; shown, the same press is the overlay's
local function pressesOverModWindow()
  host.mouse_move(MOD_AT[1], MOD_AT[2])
  host.frame(3)
  host.events()
  host.click(MOD_AT[1], MOD_AT[2])
  host.frame(3)
  local n = overlay.count(host.events(), SDL.MOUSEBUTTONDOWN)
  host.mouse_move(FREE[1], FREE[2])
  host.frame(2)
  return n
end
assert_eq(pressesOverModWindow(), 1, "press reaches the game while the overlay is hidden")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(3)
drawn("shown again")
assert_eq(pressesOverModWindow(), 0, "press over the shown mod window is the overlay's")

-- the console
assert_eq(overlay.pixel(CONSOLE_AT[1], CONSOLE_AT[2]), overlay.CLEAR, "console closed")
hooks.console_open(true)
host.frame(3)
assert(overlay.pixel(CONSOLE_AT[1], CONSOLE_AT[2]) ~= overlay.CLEAR, "console drawn")
hooks.console_open(false)
host.frame(2)
assert_eq(overlay.pixel(CONSOLE_AT[1], CONSOLE_AT[2]), overlay.CLEAR, "console closed again")

-- the window resized before the host re-creates its swapchain: the frame's
-- draw data is for another size than the images, and the pass keeps the
-- host's image as it is
host.resize(800, 600, "window only")
host.frame(2)
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "no menu bar drawn at the old size")
assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), overlay.CLEAR, "no mod window drawn at the old size")

-- a resize: the host re-creates its swapchain through its table, the
-- renderer rebuilds for the new images and keeps drawing
host.resize(800, 600)
host.frame(3)
assert_contains(host.output(), "swapchain_width, swapchain_height = 800,600", "rebuilt at the new size")
drawn("after the resize")
assert_eq(overlay.pixel(790, 590), overlay.CLEAR, "the new corner is the host's")
host.screenshot(os.tmpname())  -- the Vulkan window's pixels can be written out too

-- teardown by the host destroying its render context, then a new start
local dialogs = #host.dialogs()
assert_eq(host.destroy_renderer(), true, "slot 0 returned the host's result")
assert_eq(host.counters().destroyed_vulkan, 1, "host's Vulkan destructor called")
assert_eq(hooks.state().stage, 2, "torn down")
assert_contains(host.output(), "FreeSwapchain", "renderer freed")
host.set_renderer("vulkan")  -- the host's next render context
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again over its own hooks")
drawn("after destroying the context")

-- quit, then a new start
host.quit()
assert_eq(hooks.state().stage, 2, "torn down by quit")
host.frame(3)
assert_eq(hooks.state().stage, 3, "started again after quit")
drawn("after quit")

-- check() tears down; the next frame starts a second time
z.check()
assert_eq(hooks.state().stage, 2, "torn down by check()")
host.frame(3)
assert_eq(hooks.state().stage, 3, "second start after check()")
drawn("after check()")
host.resize(1024, 720)
host.frame(2)
drawn("resized back")

-- a render function resizing the window (script code driving the host):
-- the game presents the image it acquired, then makes the new size at the
-- frame's end
local HOST = overlay.host_state_name(z)
local seen = #host.output()
overlay.in_main(z, string.format([[
  Z.setGUIRenderFn(function(pass)
    if pass ~= 1 then return end
    Z.setGUIRenderFn(function() end)
    Z.LuaStates.runString(%q, "host.resize(800, 600)")
  end)]], HOST))
host.frame(1)
assert_contains(host.output():sub(seen + 1), "swapchain_width, swapchain_height = 800,600", "resized at the frame's end")
overlay.mod_window(z, 300, 200, 120, 80, MOD)
host.frame(3)
drawn("after a resize inside a frame")
assert_eq(overlay.pixel(790, 590), overlay.CLEAR, "the new corner is the host's")
host.resize(1024, 720)
host.frame(2)

-- teardowns while another render context than the Vulkan one is current:
-- the game makes its OpenGL context current and destroys it, or quits with
-- none current. The Vulkan renderer goes all the same, and no overlay stays
-- frozen over the game's images; the next start draws again.
local function gone(what)
  assert_eq(hooks.state().stage, 2, what .. ": torn down")
  host.frame(2)
  assert_eq(overlay.pixel(106, 3), overlay.CLEAR, what .. ": no menu bar left")
  assert_eq(overlay.pixel(MOD_AT[1], MOD_AT[2]), overlay.CLEAR, what .. ": no mod window left")
  host.set_renderer("vulkan")
  host.frame(3)
  assert_eq(hooks.state().stage, 3, what .. ": started again")
  drawn(what .. ", started again")
end
host.set_renderer("opengl")
assert_eq(host.destroy_renderer(), true, "the OpenGL context's slot 0 returned the host's result")
gone("OpenGL context destroyed")
host.set_renderer("none")
host.quit()
gone("quit with no render context")

assert_eq(#host.dialogs(), dialogs, "no error dialog on the way")
assert_eq(#host.dialogs(), 0, "no dialog at all")
overlay.validation_clean()
