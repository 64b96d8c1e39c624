-- Arms the state that runs this chunk for the collector-stress run, whose
-- interpreters complete a collection at every collector check: the
-- environment variable ZELVIX_GC_ARM names this file, and the stand-in (its
-- own states), the test mod tree's start script (the module's states) and
-- the bindings' replay (its harness state) run it with their kind and, where
-- they have it, the module table or a binding table.
--
-- The state gets an object whose finalizer makes a new one of itself, so
-- that every completed collection runs one, and calls the module back
-- wherever the collector found the state: the mod-list functions, the state
-- registry, shared data, the serialisation format and, while a table is
-- open, a binding that grows Dear ImGui's table pool (none of them writes to
-- the log). Each call is made in pcall; outside a render call the bindings
-- refuse.
--
-- In the module's own states the finalizer also raises where the collector
-- was entered with no function of the state running (the module allocating
-- in it from a hook or a frame): whatever allocated there must be inside a
-- protected call. Anywhere else an error would end the scenario's own code,
-- and a chunk parsed at the base (lua_load runs its own protected parse) is
-- left alone too, or code run in the state would never load. In the
-- stand-in's states nothing runs at the base but the stand-in itself (the
-- game), whose allocations the finalizer leaves alone altogether.
--
-- Counters, in the registry's table "gcstress": ran (finalizers),
-- raised (errors raised), answered (module calls that returned).
local kind, z, bindings, probe = ...
local counts = {kind = kind, ran = 0, raised = 0, answered = 0}
debug.getregistry().gcstress = counts
-- Only the test hooks (ZELVIX_GC_PROBE or the argument names them) can tell
-- a collection entered at the base from C code from one entered while the
-- base parses a chunk.
probe = kind == "module" and (probe or os.getenv("ZELVIX_GC_PROBE"))
local outside_any_call = probe and assert(package.loadlib(probe, "luaopen_zelvix_testhooks"))().outside_any_call
local tables = 0

local function module()
  return z or package.loaded.Zelvix2Native or rawget(_G, "Z")
end

local calls = {
  function(m) return m.canChangeActiveModList() end,
  function(m) return m.LuaStates.getAll() end,
  function(m) return m.shareddata.getSerial("gcstress") end,
  function(m) return m.marshal.encode({1, "two", {3}}) end,
  function(m)
    -- while a table is open: a new table each time, in a window of its own
    -- far off the screen that draws nothing and takes no input or focus,
    -- so that the pool grows (and moves) under whatever the table's code
    -- holds, while the scenario's windows stay as they were
    bindings = bindings or m.getGUIBindings()
    if bindings.TableGetColumnName(0) == nil then return end
    local flags = bindings.constant.WindowFlags
    tables = tables + 1
    bindings.SetNextWindowPos(-10000, -10000)
    bindings.Begin("##gcstress", nil, bit32.bor(flags.NoDecoration, flags.NoBackground, flags.NoSavedSettings,
                                                flags.NoFocusOnAppearing, flags.NoBringToFrontOnFocus, flags.NoInputs))
    if bindings.BeginTable("##gcstress" .. tables, 1) then bindings.EndTable() end
    bindings.End()
  end,
}

local function arm()
  setmetatable({}, {__gc = function()
    counts.ran = counts.ran + 1
    arm()
    local outside = debug.getinfo(2, "S") == nil
    if outside and not outside_any_call then return end
    local m = module()
    for _, call in ipairs(calls) do
      if pcall(call, m) then counts.answered = counts.answered + 1 end
    end
    if outside and outside_any_call() then
      counts.raised = counts.raised + 1
      error("boom in finalizer")
    end
  end})
end
arm()
return counts
