-- Start-up of the module over a game-sized code segment (run by
-- scripts/bench.sh in the padded stand-in), against one memchr pass over the
-- same number of bytes. "--set pages=touched" reads every page of the
-- segment before anything is timed; otherwise its pages are not yet mapped
-- into the process when the start-up begins, as most of a game's code is not.
local padding = host.padding()
assert(padding > 0, "run this in testhost_padded")
local touched = host.options().set.pages == "touched"
local touch = touched and host.touch_padding() or nil
local mapped = host.mapped_padding()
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
  "startup: %-9s pages (%3.0f%% mapped): %6.2f ms with %d MiB of code in the first segment; "
    .. "one memchr pass %.2f ms; ratio %.1f%s\n",
  touched and "touched" or "untouched", mapped * 100, startup * 1000, math.floor(padding / (1024 * 1024)),
  best * 1000, startup / best,
  touch and string.format("; first touch of the pages %.2f ms", touch * 1000) or ""))
