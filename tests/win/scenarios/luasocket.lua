-- LuaSocket's core on Windows: a host state registered with
-- "enableluasocket" on gets it preloaded, and it opens real sockets.
local z = require "Zelvix2Native"
local probe = [[
  require "Zelvix2Native"
  local ok, core = pcall(require, "socket.core")
  if not ok then return "none" end
  local t = assert(core.tcp())
  assert(t:bind("127.0.0.1", 0))
  assert(t:listen(1))
  local ip, port = t:getsockname()
  local c = assert(core.tcp())
  c:settimeout(2)
  assert(c:connect(ip, port))
  local peer = t:accept()
  assert(peer:send("ping\n"))
  local line = c:receive("*l")
  peer:close(); c:close(); t:close()
  return line
]]
assert_eq(host.runstate(probe), "none", "socket.core with the setting off")
z.setSettings({enableluasocket = true})
assert_eq(host.runstate(probe), "ping", "a loopback connection through the preloaded core")
