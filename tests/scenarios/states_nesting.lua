-- also on: gcstress
-- Code run across states nests on one thread's C stack: passed round a ring
-- of states, or of coroutines that each load the module and name their
-- state, it stops with the interpreter's "C stack overflow" error instead of
-- overflowing the stack.
local startup = require "startup"
local z = startup.expect_loads()
local LS = z.LuaStates
local N = 40

local function count(text, needle) return startup.count(text, needle) end

-- a ring of states: each passes the call on to the next
local ring = {}
for i = 1, N do
  local s = host.newstate()
  s:run(string.format([[
    local z = require "Zelvix2Native"
    z.renameLuaState("ring %d")
    LS, me, hops = z.LuaStates, %d, 0
    function pass() hops = hops + 1 LS.runString("ring " .. (me %% %d + 1), "pass()") end
  ]], i, i, N))
  ring[i] = s
end
local mark = #host.output()
LS.runString("ring 1", "pass()")
local out = host.output():sub(mark + 1)
local hops = 0
for i = 1, N do hops = hops + ring[i]:run("return hops") end
assert_eq(hops, 200, "calls that ran before the limit")
assert_eq(count(out, "C stack overflow"), 1, "overflow errors reported")
assert_eq(count(out, "(error): \n"), 1, "failed runs reported")
-- every state is usable again
for i = 1, N do ring[i]:run("pass = function() hops = -1 end") end
LS.runString("ring 7", "pass()")
assert_eq(ring[7]:run("return hops"), -1, "ring 7 after the overflow")
for i = 1, N do ring[i]:close() end

-- a ring of coroutines of one state, each loading the module and naming the
-- state before it passes the call on: all of it runs in that one state, whose
-- own count of nested calls ends the ring
local s = host.newstate()
s:run(string.format([[
  hops, onmain = 0, true
  function pass(k)
    coroutine.wrap(function()
      package.loaded.Zelvix2Native = nil
      local z = require "Zelvix2Native"
      z.renameLuaState("co " .. k)
      hops = hops + 1
      z.LuaStates.runString("co " .. k, "onmain = onmain and select(2, coroutine.running()) pass(" .. (k %% %d + 1) .. ")")
    end)()
  end
]], N))
s:run("pass(1)")
local ran, main = s:run("return hops, onmain")
assert(ran > N and ran <= 200, "coroutines that passed the call on: " .. ran)
assert_eq(main, true, "the code ran on the state's main thread")
-- the coroutines are gone with every module table but the one the last of
-- them loaded: that one keeps the state's entry, collected or not
s:run("collectgarbage() collectgarbage()")
LS.runString("co " .. (ran - 1) % N + 1, "hops = -1")
assert_eq(s:run("return hops"), -1, "code run in the state once the other module tables were collected")
local entries = 0
for _, e in ipairs(LS.getAll()) do
  if e.id == string.format("%.0f", s:address()) then entries = entries + 1 end
  assert(not e.name:match("^co %d+$") or e.id == string.format("%.0f", s:address()), "entry of a coroutine: " .. e.name)
end
assert_eq(entries, 1, "entries of the state")
s:close()
assert_eq(#host.dialogs(), 0, "dialogs")
