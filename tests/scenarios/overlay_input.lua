-- display: xvfb
-- The event filter in the host's own event loop: right Alt + C toggles the
-- menu and never reaches the host, left Alt + C does; keys, clicks and the
-- wheel over an overlay window are swallowed and reach the host elsewhere;
-- window events, motion and button releases always reach it; a null event
-- keeps SDL's meaning (is one queued?).
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL
local count = overlay.count

-- Before set-up every event reaches the host, the toggle too.
host.open_window()
host.key(SDL.SCANCODE_C, "ralt")
host.frame(3)
local ev = host.events()
assert_eq(count(ev, SDL.KEYUP, "key", SDL.SCANCODE_C), 1, "toggle reaches the host before set-up")

overlay.start()
host.mouse_move(600, 350)  -- away from every overlay window
host.frame(3)
host.events()

-- The cases, each run in a fresh set of frames. "reached" counts events of
-- the type that reached the host (at least that many, or exactly with
-- "exact"); "menu" is the menu state afterwards.
local cases = {
  {name = "right Alt + C, release", input = function() host.key(SDL.SCANCODE_C, "ralt") end,
   type = SDL.KEYUP, key = SDL.SCANCODE_C, reached = 0, menu = false},
  {name = "right Alt + C, press", input = function() host.key(SDL.SCANCODE_C, "ralt") end,
   type = SDL.KEYDOWN, key = SDL.SCANCODE_C, reached = 1, menu = true},
  {name = "left Alt + C", input = function() host.key(SDL.SCANCODE_C, "lalt") end,
   type = SDL.KEYUP, key = SDL.SCANCODE_C, reached = 1, menu = true},
  {name = "C alone", input = function() host.key(SDL.SCANCODE_C) end,
   type = SDL.KEYUP, key = SDL.SCANCODE_C, reached = 1, menu = true},
  {name = "click away from the overlay", input = function() host.click(600, 350) end,
   type = SDL.MOUSEBUTTONDOWN, reached = 1, exact = true, menu = true},
  {name = "drag away from the overlay, presses", input = function() host.drag(600, 350, 650, 380) end,
   type = SDL.MOUSEBUTTONDOWN, reached = 2, exact = true, menu = true},
  {name = "drag away from the overlay, release", input = function() host.drag(600, 350, 650, 380) end,
   type = SDL.MOUSEBUTTONUP, reached = 1, exact = true, menu = true},
  {name = "wheel away from the overlay", input = function() host.wheel(600, 350, 1) end,
   type = SDL.MOUSEWHEEL, reached = 1, menu = true},
  {name = "text away from the overlay", input = function() host.text("x") end,
   type = SDL.TEXTINPUT, reached = 1, menu = true},
  {name = "wheel over the menu bar", input = function() host.wheel(120, 8, 1) end,
   hover = {120, 8}, type = SDL.MOUSEWHEEL, reached = 0, menu = true},
  {name = "key over the menu bar", input = function() host.key(SDL.SCANCODE_C) end,
   hover = {120, 8}, type = SDL.KEYDOWN, key = SDL.SCANCODE_C, reached = 0, menu = true},
  {name = "window event over the menu bar", input = function() host.window_event("resized") end,
   hover = {120, 8}, type = SDL.WINDOWEVENT, reached = 1, menu = true},
  {name = "focus lost over the menu bar", input = function() host.window_event("focus_lost") end,
   hover = {120, 8}, type = SDL.WINDOWEVENT, reached = 1, menu = true},
  {name = "motion over the menu bar", input = function() host.mouse_move(125, 9) end,
   hover = {120, 8}, type = SDL.MOUSEMOTION, reached = 1, menu = true},
}

for _, c in ipairs(cases) do
  if c.hover then
    host.mouse_move(c.hover[1], c.hover[2])
    host.frame(3)
  end
  host.events()
  c.input()
  host.frame(4)
  local got = count(host.events(), c.type, c.key and "key" or nil, c.key)
  if c.reached == 0 then
    assert_eq(got, 0, c.name .. ": swallowed")
  elseif c.exact then
    assert_eq(got, c.reached, c.name .. ": reached the host")
  else
    assert(got >= c.reached, c.name .. ": reached the host")
  end
  assert_eq(hooks.state().show_menu, c.menu, c.name .. ": menu shown")
  if c.hover then
    host.mouse_move(600, 350)
    host.frame(3)
  end
  -- the right-Alt release case hid the menu; its press case shows it again
end

-- The menu hidden and shown again by the toggle is seen on the pixels.
host.key(SDL.SCANCODE_C, "ralt")
host.frame(4)
assert_eq(hooks.state().show_menu, false, "hidden")
assert_eq(overlay.pixel(106, 3), overlay.CLEAR, "menu bar gone")
host.key(SDL.SCANCODE_C, "ralt")
host.frame(4)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar back")

-- A button released over the menu reaches the host although its press did not.
host.mouse_move(120, 8)
host.frame(3)
host.events()
host.click(120, 8)
host.frame(3)
ev = host.events()
assert_eq(count(ev, SDL.MOUSEBUTTONDOWN), 0, "press over the menu swallowed")
assert_eq(count(ev, SDL.MOUSEBUTTONUP), 1, "release reaches the host")

-- SDL_PollEvent(NULL) asks whether an event is queued and takes none.
host.frame(2)
host.events()
assert_eq(host.peek(), 0, "nothing queued")
assert_eq(host.peek(true), 1, "one queued")
assert_eq(host.peek(), 1, "still queued: peeking took nothing")
host.frame(1)
assert_eq(count(host.events(), 0x8000), 1, "the event itself was delivered once")
assert_eq(host.peek(), 0, "nothing queued after the frame")
assert_eq(#host.dialogs(), 0, "no dialog")
