-- host.key takes a scan code and the names of held modifiers joined by
-- "+": a name it does not know, or a number that is no scan code, raises
-- an error that says so rather than pressing the key without the modifier
-- or another key.
local function refused(what, expected, ...)
  local args = table.pack(...)
  local ok, err = pcall(function() host.key(table.unpack(args, 1, args.n)) end)
  assert_eq(ok, false, what .. " refused")
  assert_eq(tostring(err):find(expected, 1, true) ~= nil, true, what .. ": " .. tostring(err))
end

local takes = "; takes ctrl, shift, lalt, ralt joined by '+'"
for _, c in ipairs{
  {"alt", "'alt'"},
  {"Ctrl", "'Ctrl'"},
  {"ctrl+alt", "'alt'"},
  {"ctrl shift", "'ctrl shift'"},
  {"ctrl+", "''"},
  {"+shift", "''"},
} do
  refused("modifiers " .. c[1], "bad argument #2 to 'key' (unknown modifier " .. c[2] .. takes .. ")", 22, c[1])
end
for _, n in ipairs{-1, 512, 2 ^ 32 + 22, 1 / 0, 0 / 0} do
  refused("scan code " .. tostring(n), "bad argument #1 to 'key' (not a scancode)", n)
end

-- What it takes, in any order and each once or more.
host.key(22)
host.key(22, "")
host.key(22, "ralt+lalt+shift+ctrl")
host.key(511.5, "ctrl+ctrl")
