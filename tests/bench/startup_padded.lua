-- Start-up of the module over a game-sized code segment (run by
-- scripts/bench.sh in the padded stand-in), against one memchr pass over the
-- same number of bytes.
local padding = host.padding()
assert(padding > 0, "run this in testhost_padded")
local t0 = host.clock()
local zelvix = require "Zelvix2Native"
local startup = host.clock() - t0
assert(type(zelvix) == "table", "the module did not start")
local best = math.huge
for _ = 1, 5 do
  local s = host.memchr_seconds(padding)
  if s >= 0 and s < best then best = s end
end
io.stderr:write(string.format(
  "startup: %.2f ms with %d MiB of code in the first segment; one memchr pass %.2f ms; ratio %.1f\n",
  startup * 1000, math.floor(padding / (1024 * 1024)), best * 1000, startup / best))
