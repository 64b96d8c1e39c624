-- also on: gcstress
-- The state functions called from coroutines: a state is registered, named,
-- found and dropped by its main thread whatever thread of it calls, and code
-- run in a state runs on that main thread. A state that loads the module
-- while it is being closed leaves no entry behind.
local startup = require "startup"
local z = startup.expect_loads()
local LS = z.LuaStates

local function id_of(addr) return string.format("%.0f", addr) end
local function names()
  local by_id, count = {}, 0
  for _, e in ipairs(LS.getAll()) do
    by_id[e.id] = e.name
    count = count + 1
  end
  return by_id, count
end
local function name_of(s) return (names())[id_of(s:address())] end
local function output_since(mark) return host.output():sub(mark + 1) end

-- the module required inside a coroutine registers the state; the name given
-- there is the state's, and stays usable once the coroutine is collected
local s = host.newstate()
s:run([[
  ran = 0
  local co = coroutine.create(function() require("Zelvix2Native").renameLuaState("co") end)
  assert(coroutine.resume(co))
  co = nil
  collectgarbage() collectgarbage()
]])
assert_eq(name_of(s), "co", "name of a state that loaded the module in a coroutine")
LS.runString("co", "ran = ran + 1 onmain = select(2, coroutine.running())")
assert_eq(s:run("return ran, onmain"), 1, "runs of the code")
assert_eq(select(2, s:run("return ran, onmain")), true, "the code ran on the main thread")
s:close()

-- every state function called from a coroutine of a registered state
s = host.newstate()
s:run([[
  LS = require("Zelvix2Native").LuaStates
  local z = require("Zelvix2Native")
  coroutine.wrap(function() z.renameLuaState("from a coroutine") end)()
]])
assert_eq(name_of(s), "from a coroutine", "renameLuaState in a coroutine")
s:run([[coroutine.wrap(function() LS.rename("renamed again") end)()]])
assert_eq(name_of(s), "renamed again", "LuaStates.rename in a coroutine")
local _, count = names()
assert_eq(s:run([[return coroutine.wrap(function() return #LS.getAll() end)()]]), count, "getAll in a coroutine")

-- runString from a coroutine: into another state, and into its own state,
-- whose main thread is resuming the coroutine meanwhile
z.renameLuaState("scenario")
s:run([[
  coroutine.wrap(function()
    LS.runString("scenario", "from_coroutine = (from_coroutine or 0) + 1")
    LS.runString("renamed again", "own = select(2, coroutine.running())")
  end)()
]])
assert_eq(from_coroutine, 1, "code run in another state from a coroutine")
assert_eq(s:run("return own"), true, "code run in its own state ran on the main thread")

-- the module table collected inside a coroutine drops the state's entry
local before = select(2, names())
s:run([[
  LS = nil
  package.loaded.Zelvix2Native = nil
  coroutine.wrap(function() collectgarbage() collectgarbage() end)()
]])
assert_eq(name_of(s), nil, "entry after the module table was collected in a coroutine")
assert_eq(select(2, names()), before - 1, "states after the collection")
s:close()

-- a finaliser that loads the module while the state is being closed
for _, case in ipairs({
  {what = "a state that never loaded the module", setup = ""},
  {what = "a state whose module table goes first", setup = [[z1 = require("Zelvix2Native")]]},
}) do
  s = host.newstate()
  -- finalisers run newest first: the module table's before this one
  s:run([[
    keep = setmetatable({}, {__gc = function()
      package.loaded.Zelvix2Native = nil
      require("Zelvix2Native").renameLuaState("ghost")
    end})
  ]] .. case.setup)
  local n = select(2, names())
  s:close()
  local by_id, after = names()
  assert_eq(after, n - (case.setup == "" and 0 or 1), "states after closing " .. case.what)
  for _, name in pairs(by_id) do assert(name ~= "ghost", "entry of the closed state, " .. case.what) end
  local mark = #host.output()
  LS.runString("ghost", "return 1")
  assert_eq(output_since(mark), "State not found: ghost\n", "runString into the closed state, " .. case.what)
end

-- ... while a finaliser of an ordinary collection that loads it registers
s = host.newstate()
s:run([[
  setmetatable({}, {__gc = function() require("Zelvix2Native").renameLuaState("from a finaliser") end})
  collectgarbage() collectgarbage()
]])
assert_eq(name_of(s), "from a finaliser", "state registered by a finaliser of a collection")
s:close()
assert_eq(#host.dialogs(), 0, "dialogs")
