-- also on: gcstress
-- also on: testhost_static
-- A finalizer that runs while a listing's step pushes the entry's name (the
-- collector runs it there) and closes that listing: the step still gives
-- the name and kind it read, and the listing is closed afterwards.
local startup = require "startup"
local z = startup.expect_loads()
local folder = debug.getinfo(1, "S").source:match("^@(.*)/")
local _, probe = z.fs.dir(folder)
local step = probe.next  -- the listing's step function
probe:close()

-- Waits for a collection inside a step; at the second one there (the
-- first is the call's own check on entering it) it closes the listing.
local listing, seen
local mt = {}
mt.__gc = function()
  local caller = debug.getinfo(2, "f")
  if not listing or not caller or caller.func ~= step then
    setmetatable({}, mt)
    return
  end
  seen = seen + 1
  if seen == 1 then
    setmetatable({}, mt)
  else
    listing:close()
    listing = nil
  end
end
setmetatable({}, mt)

local entries = 0
for round = 1, 40 do
  local _, d = z.fs.dir(folder)
  listing, seen = d, 0
  local ok, name, kind = pcall(d.next, d)
  listing = nil
  if ok and name then
    assert_eq(type(name), "string", "the entry's name")
    assert(kind == 0 or kind == 2, "the entry's kind")
    entries = entries + 1
  elseif not ok then
    assert_contains(name, "Iterator invalid", "a listing closed before its step")
  end
  d:close()
end
assert(entries > 0, "entries given")
