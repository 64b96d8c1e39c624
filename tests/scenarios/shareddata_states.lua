-- also on: gcstress
-- also on: testhost_static
-- shareddata and marshal across two host states: deep copies with cycles,
-- shared sub-tables and functions; serials seen from both; a finalizer
-- that calls shareddata while set and get are running; setEventCallback's
-- registry slot and its argument check.
local startup = require "startup"
local z = startup.expect_loads()
local sd = z.shareddata

assert_eq(type(sd), "table", "shareddata")
assert_eq(type(z.marshal), "table", "marshal")

local shared = {n = 1}
local t = {x = shared, y = shared, f = function(v) return v * 2 end, s = "a\0b", list = {1, 2, 3}}
t.me = t
assert_eq(sd.set("scenario.t", t), 1, "first serial")

local s = host.newstate()
local me, same, doubled, str, len, serial = s:run([[
  local z = require "Zelvix2Native"
  local t = z.shareddata.get("scenario.t")
  return t.me == t, t.x == t.y and t.x.n == 1, t.f(21), t.s, #t.list, z.shareddata.getSerial("scenario.t")
]])
assert_eq(me, true, "cycle in the second state")
assert_eq(same, true, "shared sub-table in the second state")
assert_eq(doubled, 42, "function in the second state")
assert_eq(str, "a\0b", "string with a zero in the second state")
assert_eq(len, 3, "array in the second state")
assert_eq(serial, 1, "serial seen from the second state")

-- the second state sets, the first reads
assert_eq(s:run([[ return require("Zelvix2Native").shareddata.set("scenario.t", {from = "second"}) ]]), 2,
  "serial of the second state's set")
assert_eq(sd.get("scenario.t").from, "second", "value set by the second state")
assert_eq(sd.getSerial("scenario.t"), 2, "serial after the second state's set")

-- a marshal run made in one state decodes in the other
local run = z.marshal.encode(t, "tail")
local ok2, tail = s:run(string.format([[
  local m = require("Zelvix2Native").marshal
  local t, tail = m.decode(%q)
  return t.me == t and t.x == t.y and t.f(2) == 4, tail
]], run))
assert_eq(ok2, true, "marshal run decoded in the second state")
assert_eq(tail, "tail", "second value of the run")

-- errors are raised in the calling state; the store keeps its entry
local ok, err = pcall(sd.set, "scenario.t", coroutine.create(print))
assert_eq(ok, false, "set of a thread")
assert_contains(err, "invalid value type (thread)", "error of set")
assert_eq(sd.getSerial("scenario.t"), 2, "serial after a failed set")
ok, err = pcall(z.marshal.decode, "\142\3\0\0\0\0\0")
assert_eq(ok, false, "decode of a short run")
assert_contains(err, "bad code (mar_incr_ptr)", "error of decode")

-- A finalizer calling shareddata while set and get run in this host state:
-- each allocation check that finds debt collects in full, and each
-- finalizer leaves another one behind. The chain starts when no cycle is
-- running, and the loop goes on until finalizers have run inside both set
-- and get, however the two interpreters' collectors pace their steps.
sd.set("scenario.gc", {1, 2, 3})
local calls, chain, inside, ran = 0, true, nil, {}
local mt = {}
mt.__gc = function()
  calls = calls + 1
  if inside then ran[inside] = true end
  assert_eq(type(sd.get("scenario.gc")), "table", "value read by the finalizer")
  sd.set("scenario.fromgc", calls)
  if chain then setmetatable({}, mt) end
  local pump = {}
  for i = 1, 300 do pump[i] = i end
end
collectgarbage()
setmetatable({}, mt)
collectgarbage("setpause", 0)
collectgarbage("setstepmul", 1000000)
local payload = {}
for i = 1, 20 do payload[i] = {i, tostring(i)} end
local rounds = 0
repeat
  rounds = rounds + 1
  assert(rounds <= 10000, "finalizers inside set and get: " .. tostring(ran.set) .. ", " .. tostring(ran.get))
  inside = "set"
  sd.set("scenario.gc", payload)
  inside = "get"
  sd.get("scenario.gc")
  inside = nil
until ran.set and ran.get and calls >= 20
chain = false
collectgarbage("setpause", 200)
collectgarbage("setstepmul", 200)
collectgarbage()
assert_eq(sd.get("scenario.fromgc"), calls, "value set by the last finalizer")

-- setEventCallback: the registry slot of the calling state
local fn = function() end
z.setEventCallback(fn)
assert_eq(debug.getregistry()._ZELVIX_EVENTFN, fn, "registry slot")
ok, err = pcall(z.setEventCallback, 42)
assert_eq(ok, false, "setEventCallback(42)")
assert_contains(err, "please pass a function pointer", "argument error")
assert_contains(host.stderr(), "please pass a function pointer 0x", "standard-error line")
assert_eq(debug.getregistry()._ZELVIX_EVENTFN, fn, "registry slot after the rejected call")
assert_eq(s:run([[ return debug.getregistry()._ZELVIX_EVENTFN == nil ]]), true, "slot of the other state")

s:close()
