-- Shared steps of the game-object and mod-list scenarios: the module loaded,
-- code in the main module-owned state, a mod-list callback there that
-- prints each call as one line, and reading those lines back.
local shared = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "../../lib/scenario.lua")

local M = {}

-- The overlay's helper, loaded on first use (see lib/overlay.lua).
M.hooks = require("overlay").hooks

function M.start(settings)
  local z = assert(require "Zelvix2Native", "the module did not load")
  z.setSettings(settings or {verbosity = 99})
  return z
end

-- Runs code in the main module-owned state, where Z is that state's module
-- table (the overlay scenarios' step).
M.in_main = require("overlay").in_main

-- Each call of the callback becomes a line "modlist[e1, e2, ...] from" with
-- an entry written "id@version=state:path" (":missing" for a missing mod).
function M.record_lists(z)
  M.in_main(z, shared.MODLIST_LINE .. [[
    Z.setModListCallbackFn(function(list, from) print(modlist_line(list, from)) end)
  ]])
end

local seen = 0
-- The callback's lines printed since the last call.
function M.new_lists()
  local out = host.output()
  local lines = {}
  for line in out:sub(seen + 1):gmatch("[^\n]*modlist%[[^\n]*") do lines[#lines + 1] = line:match("modlist%[.*") end
  seen = #out
  return lines
end

M.listed = shared.listed

-- True when the call at the named site goes to a stub of the module (the
-- stub region lies below the host's code).
function M.redirected(name)
  local site = assert(host.sites()[name], name)
  local at = site.address + site.length
  if name:find("Destructor") then at = site.address - 5 end
  local b = {host.read_bytes(at, 5):byte(1, 5)}
  assert_eq(b[1], 0xE8, name .. ": a call")
  local rel = b[2] + b[3] * 256 + b[4] * 65536 + b[5] * 16777216
  if rel >= 2147483648 then rel = rel - 4294967296 end
  return at + 5 + rel < 0x400000
end

-- Finalizers in the main state under a collector that completes a cycle
-- at every check, so that each allocation in that state runs them. Each
-- re-arms itself when collected; while they are on, each also runs body
-- (Lua code). The switch is an environment variable, read inside the
-- finalizers: code that would switch them off in the state itself could
-- not even be loaded while they raise. The test helper is loaded on first
-- use, once the module has started (see lib/overlay.lua).
local function setenv(name, value) require("zelvix_testhooks").setenv(name, value) end
local SWITCH = "ZELVIX_TEST_FINALIZERS"

function M.finalizers_arm(z, body)
  setenv(SWITCH, "idle")
  M.in_main(z, [[
    local function arm()
      return setmetatable({}, {__gc = function()
        local mode = os.getenv("]] .. SWITCH .. [[")
        if mode == "idle" or mode == "on" then arm() end
        if mode == "on" then ]] .. body .. [[ end
      end})
    end
    local held = {}
    for i = 1, 20 do held[i] = arm() end
    collectgarbage("setpause", 0)
    collectgarbage("setstepmul", 1000000)
    -- the pause takes effect at the end of a cycle: one now, while the
    -- finalizers are still held
    collectgarbage()
  ]])
end

function M.finalizers_on() setenv(SWITCH, "on") end

-- Ends them for good and puts the collector back.
function M.finalizers_off(z)
  setenv(SWITCH, "off")
  M.in_main(z, [[
    collectgarbage("setpause", 200)
    collectgarbage("setstepmul", 200)
    collectgarbage()
  ]])
end

-- The dialogs whose text holds the needle.
M.dialogs_with = require("overlay").dialogs_with

return M
