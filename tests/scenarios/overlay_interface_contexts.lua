-- display: xvfb
-- also on: testhost_static
-- The overlay's module-table functions called from a coroutine, from a
-- finalizer and from another host state: the same answers as from the main
-- thread, errors as Lua errors, and a render callback stored from a
-- coroutine or a finalizer of the main state is the one the frame calls.
local overlay = require "overlay"

local z = overlay.start()

-- Calls every function once with ordinary arguments; returns what each gave.
local calls = [[
  local Z = ...
  local out = {}
  out.scale = Z.getUIScale()
  Z.setUIScale(1.5)
  out.scaled = Z.getUIScale()
  Z.setUIScale(1.0)
  out.mode = Z.getRenderMode()
  out.bindings = type(Z.getGUIBindings())
  out.canChange = Z.canChangeActiveModList()
  out.setList = Z.setActiveModList({})
  Z.unlockMouse()
  Z.setModListCallbackFn(function() end)
  out.badFn = select(2, pcall(Z.setGUIRenderFn, 42))
  out.badList = select(2, pcall(Z.setActiveModList, 1))
  return out
]]

local function check(out, where)
  assert_eq(out.scale, 1.0, where .. ": getUIScale")
  assert_eq(out.scaled, 1.5, where .. ": setUIScale then getUIScale")
  assert_eq(out.mode, 1, where .. ": getRenderMode")
  assert_eq(out.bindings, "table", where .. ": getGUIBindings")
  assert_eq(out.canChange, false, where .. ": canChangeActiveModList")
  assert_eq(out.setList, -1, where .. ": setActiveModList")
  assert_contains(out.badFn, "please pass a function pointer", where .. ": setGUIRenderFn(42)")
  assert_contains(out.badList, "please pass a table ", where .. ": setActiveModList(1)")
end

-- from a coroutine of this state
local co = coroutine.create(load(calls))
local ok, out = coroutine.resume(co, z)
assert_eq(ok, true, "coroutine ran: " .. tostring(out))
check(out, "coroutine")

-- from another host state
local s = host.newstate()
s:run("Z = require 'Zelvix2Native'")
s:run("out = (function(...) " .. calls .. " end)(Z)")
check({
  scale = s:run("return out.scale"), scaled = s:run("return out.scaled"), mode = s:run("return out.mode"),
  bindings = s:run("return out.bindings"), canChange = s:run("return out.canChange"),
  setList = s:run("return out.setList"), badFn = s:run("return out.badFn"), badList = s:run("return out.badList"),
}, "another state")
s:close()

-- from a finalizer of this state
local fromGc
setmetatable({}, {__gc = function() fromGc = {pcall(load(calls), z)} end})
collectgarbage()
collectgarbage()
assert_eq(fromGc and fromGc[1], true, "finalizer ran the calls: " .. tostring(fromGc and fromGc[2]))
check(fromGc[2], "finalizer")

-- render callbacks of the main state stored from a coroutine and from a
-- finalizer there are the ones the frame calls
overlay.in_main(z, [[
  local co = coroutine.create(function() Z.setGUIRenderFn(function(pass) print("from coroutine " .. pass) end) end)
  assert(coroutine.resume(co))
]])
host.frame(1)
assert_contains(host.output(), "from coroutine 1\n", "callback set in a coroutine")
overlay.in_main(z, [[
  setmetatable({}, {__gc = function() Z.setGUIRenderFn(function(pass) print("from finalizer " .. pass) end) end})
  collectgarbage() collectgarbage()
]])
host.frame(1)
assert_contains(host.output(), "from finalizer 1\n", "callback set in a finalizer")
