-- display: xvfb
-- The overlay's stage machine in the stand-in's window: set-up, the first
-- frame starting the OpenGL back end, teardown through the render context's
-- slot 0 and through the quit path (each calling the host's own function),
-- the restart on the next frame, and an unknown renderer.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start()
local s = hooks.state()
assert_eq(s.stage, 2, "stage after set-up")
assert_eq(s.discovery, true, "Vulkan discovery succeeded")
assert_eq(#host.dialogs(), 0, "no dialog at set-up")
assert_eq(host.glcontext_getter(), nil, "getter not called before a frame")

host.frame(1)
s = hooks.state()
assert_eq(s.stage, 3, "stage after the first frame")
host.frame(1)  -- a window that sizes itself shows from its second frame
assert_eq(s.platform_backend and s.renderer_backend, true, "both back ends run")
assert_eq(host.counters().tooltip_renders, 2, "the host's tool-tip render still runs")
assert_eq(host.glcontext_getter(), "SetRelativeMouseMode", "getter found through its first caller")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
assert_eq(overlay.pixel(600, 300), overlay.CLEAR, "the rest is the host's")

-- destroy through slot 0: torn down first, then the host's destructor
assert_eq(host.destroy_renderer(), true, "slot 0 returned the host's result")
s = hooks.state()
assert_eq(s.stage, 2, "stage after destroying the render context")
assert_eq(s.platform_backend or s.renderer_backend, false, "back ends shut down")
assert_eq(host.counters().destroyed_opengl, 1, "host destructor called once")
host.frame(1)
assert_eq(hooks.state().stage, 2, "no render context: nothing starts")
host.set_renderer("opengl")
host.frame(1)
assert_eq(hooks.state().stage, 3, "started again on the next frame")
host.frame(1)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn again")

-- quit: torn down, then the host's wrapper
host.quit()
s = hooks.state()
assert_eq(s.stage, 2, "stage after quit")
assert_eq(host.counters().quit_wrapper_calls, 1, "host quit wrapper called")
z.check()  -- a second teardown with nothing running does nothing
assert_eq(hooks.state().stage, 2, "teardown at stage 2 keeps 2")

-- quit while the game has no render context current: what runs goes all
-- the same
host.frame(1)
assert_eq(hooks.state().stage, 3, "running again")
host.set_renderer("none")
host.quit()
s = hooks.state()
assert_eq(s.stage, 2, "quit with no render context current tears down")
assert_eq(s.platform_backend or s.renderer_backend, false, "back ends shut down with no render context current")

-- a renderer of unknown class: 99, no frame, until a teardown
host.set_renderer("software")
host.frame(2)
assert_eq(hooks.state().stage, 99, "unknown renderer")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "nothing drawn at 99")
host.destroy_renderer()
assert_eq(host.counters().destroyed_other, 1, "its own destructor ran")
assert_eq(hooks.state().stage, 99, "a class the overlay does not hook tears nothing down")
host.quit()
assert_eq(hooks.state().stage, 2, "teardown from 99")
host.set_renderer("opengl")
host.frame(1)
assert_eq(hooks.state().stage, 3, "OpenGL starts again after 99")
assert_eq(#host.dialogs(), 0, "no assertion or error dialog on the way")

-- a Vulkan render context without Vulkan objects (this window is the
-- OpenGL one): the SDL2 back end starts, the Vulkan renderer does not:
-- stage 99 with nothing left running; the Vulkan class's slot 0 tears down
-- and calls the host's destructor, and the next start begins cleanly (no
-- second-start assertion). The Vulkan game's own scenarios are overlay_vulkan*.
local NO_OBJECTS = "ZelvixVulkanRender: the host's VulkanRenderContext has no instance or device"
host.quit()
host.set_renderer("vulkan")
host.frame(1)
s = hooks.state()
assert_eq(s.stage, 99, "Vulkan start failed")
assert_eq(s.platform_backend, false, "the SDL2 back end did not stay running")
assert_eq(overlay.dialogs_with(NO_OBJECTS), 1, "reason shown once")
assert_eq(host.destroy_renderer(), true, "slot 0 returned the host's result")
assert_eq(host.counters().destroyed_vulkan, 1, "host's Vulkan destructor called")
assert_eq(hooks.state().stage, 2, "teardown through the Vulkan class")
host.set_renderer("vulkan")
host.frame(2)
assert_eq(hooks.state().stage, 99, "tried again once, failed again")
assert_eq(overlay.dialogs_with(NO_OBJECTS), 2, "once per start")
host.quit()
host.set_renderer("opengl")
host.frame(2)
assert_eq(hooks.state().stage, 3, "OpenGL after Vulkan")
assert_eq(#host.dialogs(), 2, "no other assertion or error dialog on the way")
