-- testhost: --set case=@
-- each: orders gui_thread three hook_callback_load
-- labels: threads
-- timeout: 20
-- also on: gcstress
-- Two holders that each want what the other holds never wait for good,
-- without the overlay's frame:
--   orders              the main state asked for by code running in the
--                       game state, and the game state by code running in
--                       the main state, on two threads one after the other:
--                       both go through;
--   gui_thread          a line run in "GUI Thread" asks for the main state
--                       while a second script thread, running in the main
--                       state, asks for "GUI Thread": the ask that closes
--                       the circle fails at once with an error that names
--                       the busy state, the other waits and goes through;
--   three               three script threads, each holding one state, ask
--                       for the next one's: main, game, "GUI Thread", main.
--                       The ask that closes the circle, found by following
--                       the holder of each asked-for state to the state it
--                       waits for, fails at once; the other two go through;
--   hook_callback_load  the mod-list callback that gets a game's list loads
--                       a second game: both lists arrive, in order.
local game = require "game"
local circles = require "circles"
local case = host.options().set.case

local z = game.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
testhooks.main_state()

if case == "orders" then
  testhooks.game_create()
  local function from_thread(first, second, mark)
    local t = circles.thread_in(first .. " runner", first,
                                string.format("Z.LuaStates.runString(%q, %q)", second, string.format("print(%q)", mark)))
    assert(host.wait(first .. " runner parked"), "the line did not end")
    assert_contains(host.output(), mark .. "\n", first .. ", then " .. second)
    return t
  end
  local a = from_thread("Zelvix Main LUA", "Zelvix Game Env", "in the game state from the main state")
  local b = from_thread("Zelvix Game Env", "Zelvix Main LUA", "in the main state from the game state")
  circles.finish({a, b})
  testhooks.game_destroy()
elseif case == "gui_thread" then
  circles.gui_cases(function()
    return {circles.thread_in("main runner", "Zelvix Main LUA", circles.main_side("main runner"))}, "main runner"
  end)
elseif case == "three" then
  testhooks.game_create()
  local gui = circles.thread_in("GUI Thread")
  assert(host.wait("GUI Thread parked"), "no GUI Thread")
  local ring = {{"r1", "Zelvix Main LUA"}, {"r2", "Zelvix Game Env"}, {"r3", "GUI Thread"}}
  local threads = {gui}
  for i, side in ipairs(ring) do
    local name, held = side[1], side[2]
    local wanted = ring[i % 3 + 1][2]
    local others = {}
    for _, other in ipairs(ring) do
      if other[1] ~= name then others[#others + 1] = string.format("sync(%q, %q, %q)", name, name .. " holds", other[1] .. " holds") end
    end
    threads[#threads + 1] = circles.thread_in(name, held, table.concat(others, " ") .. string.format([[
      local ok, err = pcall(Z.LuaStates.runString, %q, "print('%s ran')")
      print("%s asked: " .. tostring(ok) .. " " .. tostring(err))
    ]], wanted, name, name))
  end
  for _, side in ipairs(ring) do assert(host.wait(side[1] .. " parked"), side[1] .. "'s line did not end") end
  local out = host.output()
  local failed, went = 0, 0
  for i, side in ipairs(ring) do
    local wanted = ring[i % 3 + 1][2]
    if out:find(side[1] .. " asked: false " .. circles.BUSY:format(wanted), 1, true) then failed = failed + 1 end
    if out:find(side[1] .. " asked: true nil\n", 1, true) then went = went + 1 end
  end
  assert_eq(failed, 1, "asks that failed")
  assert_eq(went, 2, "asks that went through")
  circles.finish(threads)
  testhooks.game_destroy()
elseif case == "hook_callback_load" then
  game.record_lists(z)
  circles.in_state(z, "Zelvix Main LUA", [[
    local record = debug.getregistry()._ZELVIX_MODLISTFN
    Z.setModListCallbackFn(function(list, from)
      record(list, from)
      if from == "CGame" and not second then
        second = true
        Z.LuaStates.runString("scenario", "assert(host.load_game{mods = {{'b', 2}}})")
      end
    end)]])
  assert(host.load_game{mods = {{"a", 1}}}, "load")
  assert_eq(host.live_games(), 2, "both games")
  assert_eq(table.concat(game.new_lists(), "|"),
            "modlist[a@1=0:/games/vexmoor2/mods/a_1] CGame|modlist[b@2=0:/games/vexmoor2/mods/b_2] CGame",
            "both lists, in order")
else
  error("unknown case " .. tostring(case))
end
assert_eq(#host.dialogs(), 0, "no dialog")
