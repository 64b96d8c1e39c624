-- also on: gcstress
-- The stand-in's interpreter and the module's take turns on one table of
-- the host state: keys of every kind made by each side, each side checking
-- what the other stored and resizing the table in its turn; then
-- collections started by one side's collector and finished by the other's,
-- with finalizers and weak tables.
local startup = require "startup"
startup.expect_loads()
local hooks = require "zelvix_testhooks"

local path = assert(package.searchpath("two_sides", package.path))
local file = assert(io.open(path))
local source = file:read("*a")
file:close()

-- the stand-in's copy of the functions, and the module's
local host_lib = assert(load(source, "=two_sides"))()
local ok, module_lib = hooks.module_run(source)
assert(ok, module_lib)

-- Runs lib[fn](...) with the module's virtual machine.
local function on_module(fn, ...)
  local results = table.pack(hooks.module_run("local lib, fn = ... return lib[fn](select(3, ...))", module_lib, fn, ...))
  assert(results[1], results[2])
  return table.unpack(results, 2, results.n)
end

local function expect_check(result, what)
  assert(result == true, what .. ":\n" .. tostring(result))
end

-- ---- one table, turns -------------------------------------------------------------
local t = {}
host_lib.put(t, "H")
expect_check(on_module("check", t, hooks.next, {H = false}, "H"), "the module reads what the stand-in stored")

on_module("put", t, "M")
expect_check(host_lib.check(t, next, {H = false, M = false}, "M"), "the stand-in reads what the module stored")
expect_check(on_module("check", t, hooks.next, {H = false, M = false}, "M"), "the module reads its own after its resize")

host_lib.drop(t, "M")
host_lib.put(t, "S")
expect_check(on_module("check", t, hooks.next, {H = false, M = true, S = false}, "S"),
  "the module reads after the stand-in removed its keys and resized")

on_module("drop", t, "H")
on_module("put", t, "N")
expect_check(host_lib.check(t, next, {H = true, M = true, S = false, N = false}, "N"),
  "the stand-in reads after the module removed its keys and resized")

-- ---- collections across the two collectors ----------------------------------------
local stand_in = {
  name = "the stand-in",
  step = function() return collectgarbage("step", 0) end,
  make = function(reg, tag, n, keep_all) host_lib.make(reg, tag, n, keep_all) end,
}
local module = {
  name = "the module",
  step = function() return hooks.gc("step", 0) == 1 end,
  make = function(reg, tag, n, keep_all) on_module("make", reg, tag, n, keep_all) end,
}
stand_in.check = function(reg, made, second) return host_lib.check_collected(reg, next, made, second) end
module.check = function(reg, made, second) return on_module("check_collected", reg, hooks.next, made, second) end

local function collect_across(starter, finisher)
  local what = "started by " .. starter.name .. ", finished by " .. finisher.name
  collectgarbage()
  collectgarbage("stop")
  local reg = host_lib.registry()
  starter.make(reg, "a", 40)
  finisher.make(reg, "b", 40)
  assert_eq(starter.step(), false, "a collection " .. what .. " is running after its first step")
  -- new objects while it runs, stored into tables it may have marked
  finisher.make(reg, "c", 20, true)
  local steps = 0
  repeat
    steps = steps + 1
    assert(steps < 1000000, "the collection " .. what .. " never ends")
  until finisher.step()
  local made = {a = {n = 40}, b = {n = 40}, c = {n = 20, keep_all = true}}
  expect_check(stand_in.check(reg, made), "the stand-in after the collection " .. what)
  expect_check(module.check(reg, made), "the module after the collection " .. what)
  -- the next full collection frees the finalized objects
  hooks.gc("collect")
  expect_check(stand_in.check(reg, made, true), "the stand-in after the next collection " .. what)
  collectgarbage()
  expect_check(module.check(reg, made, true), "the module after one more collection " .. what)
  collectgarbage("restart")
end

collect_across(stand_in, module)
collect_across(module, stand_in)

-- the table of the turns lived through every one of them
expect_check(host_lib.check(t, next, {H = true, M = true, S = false, N = false}, "N"), "the stand-in after the collections")
expect_check(on_module("check", t, hooks.next, {H = true, M = true, S = false, N = false}, "N"),
  "the module after the collections")
