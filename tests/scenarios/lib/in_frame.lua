-- Shared steps of the scenarios that ask the overlay for a teardown
-- (check()) from script code running inside a frame, in each way script
-- code runs there: a render function, a finaliser that its allocations
-- run, the mod-list callback of a model reported in the frame, a line typed
-- into the console. The teardown waits for the frame's end: the rest of
-- the frame still has its back ends, the next frame starts them again.
local overlay = require "overlay"
local hooks, SDL = overlay.hooks, overlay.SDL

local M = {}

local HOOKS = host.options().cpath:gsub("%?", "zelvix_overlayhooks")
-- Code of the main state that asks for the teardown, then says which stage
-- the overlay is at for the rest of that frame.
local ASK = [[
  Z.check()
  print("stage in the asking frame: " .. H.state().stage)
]]

-- Opens the console on the main state and puts the keyboard on its input
-- line.
function M.focus_console()
  hooks.console_choose(hooks.main_state())
  hooks.console_open(true)
  host.frame(3)
  host.mouse_move(390, 637)  -- the input line at the console's first place and size
  host.frame(2)
  host.click(390, 637)
  host.frame(3)
end

local ways = {
  {"render function", function(z)
    overlay.in_main(z, [[
      Z.setGUIRenderFn(function(pass)
        if pass ~= 1 then return end
        Z.setGUIRenderFn(function() end)
        ]] .. ASK .. [[
      end)]])
  end},
  {"finaliser", function(z)
    overlay.in_main(z, [[
      Z.setGUIRenderFn(function(pass)
        if pass ~= 1 then return end
        Z.setGUIRenderFn(function() end)
        setmetatable({}, {__gc = function() ]] .. ASK .. [[ end})
        collectgarbage()
      end)]])
  end},
  {"mod-list callback", function(z)
    overlay.in_main(z, [[
      Z.setModListCallbackFn(function()
        Z.setModListCallbackFn(function() end)
        ]] .. ASK .. [[
      end)]])
    M.screen = host.open_mod_screen{mods = {{"solo", 1}}, active = {0}}
  end},
  {"console", function(z)
    M.focus_console()
    host.text((ASK:gsub("%s+", " ")))
    host.key(SDL.SCANCODE_RETURN)
  end},
}

-- Runs every way; drawn(what) checks the overlay is drawn again.
function M.run(z, drawn)
  overlay.in_main(z, string.format("H = H or package.loadlib(%q, 'luaopen_zelvix_overlayhooks')()", HOOKS))
  host.frame(3)
  drawn("before")
  for _, way in ipairs(ways) do
    local name, arm = way[1], way[2]
    local seen = #host.output()
    arm(z)
    local frames = 0
    repeat
      host.frame(1)
      frames = frames + 1
    until hooks.state().stage ~= 3 or frames == 5
    assert_eq(hooks.state().stage, 2, name .. ": torn down once its frame ended")
    assert_contains(host.output():sub(seen + 1), "stage in the asking frame: 3\n", name .. ": the frame kept its back ends")
    host.frame(3)
    assert_eq(hooks.state().stage, 3, name .. ": started again")
    drawn(name)
  end
  hooks.console_open(false)
  host.close_mod_screen(M.screen)
  host.frame(2)
  assert_eq(#host.dialogs(), 0, "no dialog")
end

-- The host's render context destroyed from inside a frame, by code of the
-- main state that drives the host through the scenario's state (hostState),
-- while a render function has a window open, which then draws on: the rest
-- of that frame draws nothing and nothing is shown to the player (no
-- assertion of Dear ImGui's about the font texture the window began with).
-- went() checks the host's counters; renderer is the one to start again.
function M.draw_on_after_teardown(z, hostState, renderer, went)
  overlay.in_main(z, string.format([[
    local im, frames = Z.getGUIBindings(), 0
    Z.setGUIRenderFn(function(pass)
      if pass ~= 1 then return end
      frames = frames + 1
      im.Begin("drawn on after the host's teardown")
      im.Text("before")
      if frames == 3 then  -- the window is shown by now
        Z.setGUIRenderFn(function() end)
        Z.LuaStates.runString(%q, "host.destroy_renderer()")
        im.Text("after")
        im.Button("a button")
        print("the frame drew on to its end")
      end
      im.End()
    end)]], hostState))
  local seen = #host.output()
  host.frame(3)
  went()
  assert_eq(hooks.state().stage, 2, "torn down with a window open")
  assert_contains(host.output():sub(seen + 1), "the frame drew on to its end\n", "the render function ran on")
  assert_eq(#host.dialogs(), 0, "no dialog after drawing on")
  host.set_renderer(renderer)
  host.frame(3)
  assert_eq(hooks.state().stage, 3, "started again after drawing on")
  assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar after drawing on")
end

return M
