-- also on: gcstress
-- The module's parser with a collection completed at every check: a name
-- that follows a function body's `end` stays alive while the parser
-- compares it. Names up to 40 letters are interned; longer ones are not,
-- and the one the token held used to be anchored only by the closed
-- function's table. Parsed in the main state through LuaStates.runString,
-- and in the scenario's own state by marshal.decode of a source chunk.
local overlay = require "overlay"
local z = require("startup").expect_loads()
local sd = z.shareddata

local EVERY_CHECK = 'collectgarbage("setpause", 0) collectgarbage("setstepmul", 1000000) collectgarbage()'
local ORDINARY = 'collectgarbage("setpause", 200) collectgarbage("setstepmul", 200)'
local function every_check() collectgarbage("setpause", 0) collectgarbage("setstepmul", 1000000) collectgarbage() end
local function ordinary() collectgarbage("setpause", 200) collectgarbage("setstepmul", 200) end

-- A run of the serialisation format holding one function whose chunk is
-- the source text.
local function source_run(src)
  local function u32(n)
    return string.char(n % 0x100, math.floor(n / 0x100) % 0x100, math.floor(n / 0x10000) % 0x100,
                       math.floor(n / 0x1000000))
  end
  return "\x8E" .. u32(1) .. "\x06\x02" .. u32(#src) .. src
end

for _, n in ipairs({40, 41, 300}) do
  local name = string.rep("n", n)
  local body = "local a = function() end " .. name .. " = " .. n
  local what = n .. "-letter name"

  overlay.in_main(z, EVERY_CHECK)
  z.LuaStates.runString("Zelvix Main LUA", body .. " Z.shareddata.set('scenario.longname', " .. name .. ")")
  overlay.in_main(z, ORDINARY)
  assert_eq(sd.get("scenario.longname"), n, what .. " through runString")

  every_check()
  local f = z.marshal.decode(source_run(body .. " return " .. name))
  ordinary()
  assert_eq(type(f), "function", what .. " through marshal.decode: " .. tostring(f))
  assert_eq(f(), n, what .. " through marshal.decode, run")
end
