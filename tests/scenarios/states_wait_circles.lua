-- testhost: --set case=@
-- each: render_game gui_frame gui_finalizer hooks
-- display: xvfb
-- timeout: 20
-- Two holders that each want what the other holds never wait for good; the
-- overlay's frame is one of them. Each case meets where each side holds its
-- first state (or the game waits for its hook's thread) and then asks for
-- the other's:
--   render_game    the frame's render passes against a thread running in
--                  the game state that asks for the main state: the frame
--                  holds one state at a time;
--   gui_frame,     a line run in the state named "GUI Thread" asks for the
--   gui_finalizer  main state while the main state's render function (or a
--                  finaliser that a collection inside it runs) asks for
--                  "GUI Thread" through runInGUIThread: the ask that closes
--                  the circle fails at once with an error that names the
--                  busy state, the other waits and goes through;
--   hooks          a render function that loads a game: the construction's
--                  mod-list report comes in the same frame, after it; then
--                  the game state's render function destroys the game: the
--                  state leaves the list at once and closes when its render
--                  function has returned.
local overlay = require "overlay"
local game = require "game"
local circles = require "circles"
local case = host.options().set.case
local in_state = circles.in_state

local z = overlay.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
testhooks.main_state()

if case == "render_game" then
  testhooks.game_create()
  -- a thread holds the game state and asks for the main state once the
  -- frame holds it (in its first pass, the menu bar's); the frame, after
  -- the main state's call, asks for the game state
  local t = circles.thread_in("game runner", "Zelvix Game Env", [[
    sync("game runner", "game holds", "main holds")
    local ok, err = pcall(Z.LuaStates.runString, "Zelvix Main LUA", "print('game thread ran in main')")
    if not ok then print("game thread asked main: " .. tostring(err)) end
  ]])
  assert(host.wait("game holds"), "the game state's line did not start")
  in_state(z, "Zelvix Main LUA", [[
    Z.setGUIRenderFn(function()
      if met then return end
      met = true
      sync("scenario", "main holds", "game holds")
    end)]])
  host.frame(1)
  assert(host.wait("game runner parked"), "the game state's line did not end")
  -- the thread's ask finds the main state free, or busy while the frame
  -- still holds it; it never waits for it
  local out = host.output()
  assert(out:find("game thread ran in main\n", 1, true) or
         out:find("game thread asked main: " .. circles.BUSY:format("Zelvix Main LUA"), 1, true), "the thread's ask")
  circles.finish({t})
elseif case == "gui_frame" or case == "gui_finalizer" then
  local side = circles.main_side("scenario")
  if case == "gui_finalizer" then
    side = "setmetatable({}, {__gc = function() " .. side .. " end}) collectgarbage()"
  end
  circles.gui_cases(function()
    in_state(z, "Zelvix Main LUA", [[
      Z.setGUIRenderFn(function(pass)
        if pass ~= 1 or met then return end
        met = true
        ]] .. side .. [[
      end)]])
    host.frame(1)
  end)
elseif case == "hooks" then
  game.record_lists(z)
  in_state(z, "Zelvix Main LUA", [[
    Z.setGUIRenderFn(function(pass)
      if pass ~= 1 or loaded then return end
      loaded = true
      Z.LuaStates.runString("scenario", "assert(host.load_game{mods = {{'a', 1}}})")
      print("render function went on")
    end)]])
  host.frame(1)
  assert_eq(host.live_games(), 1, "the game loaded")
  assert_eq(table.concat(game.new_lists(), "|"), "modlist[a@1=0:/games/vexmoor2/mods/a_1] CGame", "its list")
  assert_contains(host.output(), "render function went on\n", "the render function ran to its end")
  assert_eq(game.listed(z, "Zelvix Game Env"), 1, "the game state")

  in_state(z, "Zelvix Game Env", [[
    Z.setGUIRenderFn(function(pass)
      if pass ~= 1 or destroyed then return end
      destroyed = true
      Z.LuaStates.runString("scenario", "assert(host.destroy_game())")
      print("game render function went on: " .. table.concat({"after", "the", "destruction"}, " "))
    end)]])
  host.frame(1)
  assert_contains(host.output(), "game render function went on: after the destruction\n", "to its end")
  assert_eq(host.live_games(), 0, "the game destroyed")
  assert_eq(game.listed(z, "Zelvix Game Env"), 0, "the game state closed")
  assert_eq(table.concat(game.new_lists(), "|"), "modlist[nil] nil", "nil for the game")
  host.frame(2)
else
  error("unknown case " .. tostring(case))
end
assert_eq(#host.dialogs(), 0, "no dialog")
