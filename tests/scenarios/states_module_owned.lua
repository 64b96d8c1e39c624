-- also on: gcstress
-- The module's own states inside the stand-in, where the host's throw
-- routine is installed: their start script, code run in them and from them,
-- a start script that fails, and their code loading the module itself.
local startup = require "startup"
local z = startup.expect_loads()
local hooks = require "zelvix_testhooks"
local LS = z.LuaStates
local throw = host.throwfn()
local GAME, MAIN = "Zelvix Game Env", "Zelvix Main LUA"

local function output_since(mark) return host.output():sub(mark + 1) end
local function listed(name)
  local n = 0
  for _, e in ipairs(LS.getAll()) do
    if e.name == name then n = n + 1 end
  end
  return n
end

-- errors of code run in the game state come back as reports, and the
-- throw routine is the host's again afterwards
hooks.game_create()
assert_eq(hooks.run_in(GAME, "return zelvixenv.id"), "GAME", "start script of the game state")
assert_eq(hooks.run_in(GAME, "return zelvixenv.runInGUIThread, type(runInGUIThread)"), "nil",
  "runInGUIThread while the start script runs")
assert_eq(select(2, hooks.run_in(GAME, "return zelvixenv.runInGUIThread, type(runInGUIThread)")), "function",
  "runInGUIThread once the start script has run")
local mark = #host.output()
assert_eq(select("#", hooks.run_in(GAME, "error('game failure')")), 0, "results of a failing run")
LS.runString(GAME, "local t = nil return t.x")
local out = output_since(mark)
assert_contains(out, "LUAObject::runStringGetSerializedReturn<Zelvix Game Env>(error('game failure')) (error): \n",
  "report of the failing run")
assert_contains(out, "LUAObject::runString<Zelvix Game Env>(local t = nil return t.x) (error): \n",
  "report of the failing runString")
assert_contains(out, "attempt to index", "error text")
assert_eq(hooks.throw_switch(), throw, "throw routine after errors in the game state")

-- runInGUIThread from the game state and from a coroutine of it
z.renameLuaState("GUI Thread")
gui_value = {x = {1, 2}}
local one, copy, fn = hooks.run_in(GAME, [[return runInGUIThread("return 1, gui_value, print")]])
assert_eq(one, 1, "number from runInGUIThread")
assert(type(copy) == "table" and copy ~= gui_value and copy.x[2] == 2, "table from runInGUIThread")
assert_eq(fn, nil, "function from runInGUIThread")
assert_eq(hooks.run_in(GAME, [[
  return coroutine.wrap(function() return runInGUIThread("return 'from a coroutine'") end)()
]]), "from a coroutine", "runInGUIThread in a coroutine")
mark = #host.output()
assert_eq(select("#", hooks.run_in(GAME, [[return runInGUIThread("error('gui failure')")]])), 0,
  "results of a failing runInGUIThread")
assert_contains(output_since(mark), "LUAObject::runStringGetSerializedReturn<GUI Thread>(error('gui failure')) (error): \n",
  "report of the failing runInGUIThread")
assert_eq(hooks.throw_switch(), throw, "throw routine after runInGUIThread")
z.renameLuaState("scenario")

-- a start script that fails is reported and the state still works
hooks.game_destroy()
hooks.setenv("ZELVIX_TEST_START_ERROR", "start script failure")
mark = #host.output()
hooks.game_create()
hooks.setenv("ZELVIX_TEST_START_ERROR", nil)
out = output_since(mark)
assert_contains(out, "LUAObject::initZelvixState(GAME)    Error: ", "start script failure report")
assert_contains(out, "start script failure", "start script failure text")
assert_eq(hooks.run_in(GAME, "return ZelvixLuaStateID"), "GAME", "game state after a failed start script")
assert_eq(hooks.throw_switch(), throw, "throw routine after the failed start script")

-- the module's own states load the module; collecting their module table
-- leaves their objects alone
hooks.main_state()
for _, name in ipairs({GAME, MAIN}) do
  local kind, after = hooks.run_in(name, string.format([[
    package.cpath = %q
    local m = require "Zelvix2Native"
    local kind = type(m)
    m.renameLuaState("owned, renamed")
    m.renameLuaState(%q)
    m = nil
    package.loaded.Zelvix2Native = nil
    collectgarbage() collectgarbage()
    return kind, ZelvixLuaStateID
  ]], package.cpath, name))
  assert_eq(kind, "table", "module table in " .. name)
  assert_eq(after, name == GAME and "GAME" or "MAINLUA", "state after the collection in " .. name)
  assert_eq(listed(name), 1, "entries named " .. name)
  assert_eq(hooks.run_in(name, "return 7"), 7, name .. " after its module table was collected")
end
hooks.game_destroy()
assert_eq(listed(GAME), 0, "game state entries after the destroy")
hooks.game_create()
assert_eq(hooks.run_in(GAME, "return ZelvixLuaStateID"), "GAME", "game state made again")

-- a finaliser in the game state that loads the module while the state is
-- being closed leaves no entry behind
hooks.run_in(GAME, string.format([[
  package.cpath = %q
  keep = setmetatable({}, {__gc = function()
    package.loaded.Zelvix2Native = nil
    require("Zelvix2Native").renameLuaState("ghost")
  end})
]], package.cpath))
local before = #LS.getAll()
hooks.game_destroy()
assert_eq(#LS.getAll(), before - 1, "states after closing the game state")
assert_eq(listed("ghost"), 0, "entries named ghost")
assert_eq(listed(MAIN), 1, "main state entries at the end")
assert_eq(#host.dialogs(), 0, "dialogs")
