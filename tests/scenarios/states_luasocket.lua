-- "enableluasocket": host states registered while it is on get LuaSocket's
-- core preloaded as "socket.core"; the switch is read at registration.
local startup = require "startup"
local z = startup.expect_loads()

local function has_socket(s)
  return s:run([[
    require "Zelvix2Native"
    local ok, core = pcall(require, "socket.core")
    return ok and type(core) == "table" and type(core.tcp) == "function", package.preload["socket.core"] ~= nil
  ]])
end

local before = host.newstate()
local ok, preloaded = has_socket(before)
assert_eq(ok, false, "socket.core in a state registered with the setting off")
assert_eq(preloaded, false, "preload with the setting off")
assert_not_contains(host.stderr(), "VXRLUA_SetEnableLuaSocket", "log before the setting")

z.setSettings({enableluasocket = true})
assert_contains(host.stderr(), "VXRLUA_SetEnableLuaSocket", "log of the setting")
local on = host.newstate()
ok, preloaded = has_socket(on)
assert_eq(ok, true, "socket.core in a state registered with the setting on")
assert_eq(preloaded, true, "preload with the setting on")
local want = string.format(" LUAObject::init: adding luasocket to lua_State* 0x%x", on:address())
assert_contains(host.stderr(), want, "log of the preload")
-- the core works on the module's interpreter in a host state
assert_eq(on:run([[
  local core = require "socket.core"
  local t = core.tcp()
  local kind = tostring(t):match("^tcp{(%a+)}")
  t:close()
  return kind
]]), "master", "a tcp object of the preloaded core")

-- states registered before the setting keep what they had
ok = has_socket(before)
assert_eq(ok, false, "socket.core in the state registered before the setting")
local mine = pcall(require, "socket.core")
assert_eq(mine, false, "socket.core in the scenario state")

z.setSettings({enableluasocket = false})
local off = host.newstate()
ok = has_socket(off)
assert_eq(ok, false, "socket.core after switching the setting off")
for _, s in ipairs({before, on, off}) do s:close() end
