-- testhost: --set case=@
-- each: game_start_loads main_start_loads finalizer_destroys report_when_free callback_not_reentered previous_in_construction
-- labels: threads
-- timeout: 20
-- Script code run by the game's hooks, and reports of those hooks, without
-- an overlay. A thread that waits for the game's thread holds no lock that
-- the game's thread then waits for:
--   game_start_loads    the game state's start script loads a second game:
--                       it runs once the construction hook has let the
--                       game-object lock go, and both lists arrive in order;
--   main_start_loads    the main state is made by the first game's report,
--                       on the game's thread, and its start script loads a
--                       second game: that game's report does not wait for
--                       the main state being made, and both lists arrive,
--                       in order, once it is made;
--   finalizer_destroys  a script thread's line in the main state destroys
--                       the game (through runInGUIThread); a finalizer of
--                       the game state, run as the destructor hook closes
--                       it on the game's thread, asks for the main state
--                       and gets the busy error instead of waiting for it;
--   report_when_free    two games are loaded while a script thread's line
--                       holds the main state: their lists reach the
--                       callback, in order, as soon as that line has let the
--                       main state go, with no frame and no further hook;
--   callback_not_reentered
--                       as report_when_free, with a callback that runs a
--                       line in the game state: letting that state go sends
--                       no report inside the running callback, the second
--                       list follows once the first call has returned;
--   previous_in_construction
--                       the game destroys the previous game inside the next
--                       one's constructor: the previous game state is
--                       unlisted there and closed once the construction
--                       hook has let the game-object lock go, so that its
--                       finalizer, which loads a third game, does not wait
--                       for that lock on a thread that the hook's joins.
local game = require "game"
local circles = require "circles"
local case = host.options().set.case

local z = game.start()
z.renameLuaState("scenario")
local testhooks = require "zelvix_testhooks"
local MODULE = string.format("package.loadlib(%q, 'luaopen_Zelvix2Native')()",
                             host.options().mod .. "/bin/Zelvix2Native.so")
local LOAD_B = "Z.LuaStates.runString('scenario', \"assert(host.load_game{mods = {{'b', 2}}})\")"
local A = "modlist[a@1=0:/games/vexmoor2/mods/a_1] CGame"
local B = "modlist[b@2=0:/games/vexmoor2/mods/b_2] CGame"

if case == "game_start_loads" then
  testhooks.main_state()
  game.record_lists(z)
  testhooks.setenv("ZELVIX_TEST_START_GAME", "Z = " .. MODULE .. " " .. LOAD_B)
  assert(host.load_game{mods = {{"a", 1}}}, "load")
  assert_eq(host.live_games(), 2, "both games")
  assert_eq(table.concat(game.new_lists(), "|"), A .. "|" .. B, "both lists, in order")
  assert_eq(game.listed(z, "Zelvix Game Env"), 1, "one game state")
elseif case == "main_start_loads" then
  assert_eq(game.listed(z, "Zelvix Main LUA"), 0, "no main state before the game")
  testhooks.setenv("ZELVIX_TEST_START_MAINLUA", "Z = " .. MODULE .. [[
    Z.setModListCallbackFn(function(list, from)
      print("list " .. tostring(from) .. " " .. (list and list[1] and list[1].id or "none"))
    end)
    ]] .. LOAD_B)
  assert(host.load_game{mods = {{"a", 1}}}, "load")
  assert_eq(host.live_games(), 2, "both games")
  assert_eq(game.listed(z, "Zelvix Main LUA"), 1, "the main state")
  local out = host.output()
  local a, b = out:find("list CGame a\n", 1, true), out:find("list CGame b\n", 1, true)
  assert(a and b and a < b, "both lists, in order:\n" .. out)
elseif case == "finalizer_destroys" then
  testhooks.main_state()
  assert(host.load_game{mods = {{"a", 1}}}, "load")
  assert_eq(game.listed(z, "Zelvix Game Env"), 1, "the game state")
  testhooks.run_in("Zelvix Game Env", "Z = " .. MODULE .. [[
    keep = setmetatable({}, {__gc = function()
      local ok, err = pcall(Z.LuaStates.runString, "Zelvix Main LUA", "print('finalizer ran in main')")
      print("finalizer asked main: " .. tostring(ok) .. " " .. tostring(err))
    end})]])
  -- "GUI Thread" is this state, whose host table destroys the game; its
  -- thread waits meanwhile, so that the line may run code here
  z.renameLuaState("GUI Thread")
  local destroyer = circles.thread_in("destroyer", "Zelvix Main LUA", [[
    sync("destroyer", "destroyer holds", "scenario waits")
    runInGUIThread("assert(host.destroy_game())")
    print("the line went on after the destruction")
  ]])
  assert(host.wait("destroyer parked", 30, "scenario waits"), "the line did not end")
  local out = host.output()
  assert_contains(out, "finalizer asked main: false " .. circles.BUSY:format("Zelvix Main LUA") .. "\n",
                  "the finalizer's ask")
  assert_contains(out, "the line went on after the destruction\n", "the line ran to its end")
  assert_eq(host.live_games(), 0, "the game destroyed")
  assert_eq(game.listed(z, "Zelvix Game Env"), 0, "the game state closed")
  circles.finish({destroyer})
elseif case == "report_when_free" then
  testhooks.main_state()
  game.record_lists(z)
  local holder = circles.thread_in("holder", "Zelvix Main LUA", [[sync("holder", "main held", "games loaded")]])
  assert(host.wait("main held"), "the line did not start")
  assert(host.load_game{mods = {{"a", 1}}}, "load a")
  assert(host.load_game{mods = {{"b", 2}}}, "load b")
  assert_eq(#game.new_lists(), 0, "no list while the main state is held")
  host.signal("games loaded")
  assert(host.wait("holder parked"), "the line did not end")
  assert_eq(table.concat(game.new_lists(), "|"), A .. "|" .. B, "both lists, in order, once it is free")
  assert_eq(host.live_games(), 2, "both games live")
  circles.finish({holder})
elseif case == "callback_not_reentered" then
  testhooks.main_state()
  testhooks.run_in("Zelvix Main LUA", "Z = " .. MODULE .. [[
    Z.setModListCallbackFn(function(list)
      local id = list and list[1] and list[1].id or "nil"
      print("enter " .. id)
      Z.LuaStates.runString("Zelvix Game Env", "x = 1")
      print("leave " .. id)
    end)]])
  local holder = circles.thread_in("holder", "Zelvix Main LUA", [[sync("holder", "main held", "games loaded")]])
  assert(host.wait("main held"), "the line did not start")
  assert(host.load_game{mods = {{"a", 1}}}, "load a")
  assert(host.load_game{mods = {{"b", 2}}}, "load b")
  host.signal("games loaded")
  assert(host.wait("holder parked"), "the line did not end")
  local calls = {}
  for line in host.output():gmatch("[^\n]+") do
    if line:match("^enter ") or line:match("^leave ") then calls[#calls + 1] = line end
  end
  assert_eq(table.concat(calls, ", "), "enter a, leave a, enter b, leave b", "one call at a time, in order")
  circles.finish({holder})
elseif case == "previous_in_construction" then
  testhooks.main_state()
  assert(host.load_game{mods = {{"a", 1}}}, "load a")
  testhooks.run_in("Zelvix Game Env", "Z = " .. MODULE .. [[
    Z.renameLuaState("previous game")
    keep = setmetatable({}, {__gc = function()
      local listed = false
      for _, state in ipairs(Z.LuaStates.getAll()) do listed = listed or state.name == "previous game" end
      print("previous game listed: " .. tostring(listed))
      local ok, err = pcall(Z.LuaStates.runString, "scenario", "assert(host.load_game{mods = {{'c', 3}}})")
      print("the finalizer's load: " .. tostring(ok) .. " " .. tostring(err))
    end})]])
  assert(host.load_game{mods = {{"b", 2}}, destroy_previous = true}, "load b")
  local out = host.output()
  assert_contains(out, "previous game listed: false\n", "unlisted before it closed")
  assert_contains(out, "the finalizer's load: true nil\n", "the finalizer loaded a game")
  assert_eq(host.live_games(), 2, "the second and third game")
  assert_eq(game.listed(z, "previous game"), 0, "the previous game state closed")
  assert_eq(game.listed(z, "Zelvix Game Env"), 1, "a game state")
else
  error("unknown case " .. tostring(case))
end
assert_eq(#host.dialogs(), 0, "no dialog")
