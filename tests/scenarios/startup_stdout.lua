-- The start-up puts the log sink on standard output before it maps the
-- host: the sink announces itself first, once per process, and from then on
-- every kept log message (one line on standard error) also reaches standard
-- output as that line, in the same order.
local startup = require "startup"

local function lines(text)
  local out = {}
  for line in text:gmatch("([^\n]*)\n") do out[#out + 1] = line end
  return out
end

local ANNOUNCE = "Zelvix2Native: stdout.txt logging enabled"
local out_mark, err_mark = #host.output(), #host.stderr()
local z = startup.expect_supported(33872)
-- a second state loads the module without a second sink; a later message
-- goes the same way as those of the start-up
assert_eq(host.newstate():run('return type(require "Zelvix2Native")'), "table", "require in a second state")
z.setSettings({uiscale = "large"})

local out = lines(host.output():sub(out_mark + 1))
local err = lines(host.stderr():sub(err_mark + 1))
assert_eq(out[1], ANNOUNCE, "first line the module wrote to standard output")
assert_eq(startup.count(host.output(), ANNOUNCE), 1, "announcements of the sink")
assert_eq(out[2], "MemoryTool::getCodeSections", "line after the announcement (the host map comes next)")

-- Fails unless the lines of `needles` occur in `lines` in the same order.
local function assert_in_order(lines, needles, what)
  local at = 1
  for _, needle in ipairs(needles) do
    while lines[at] and lines[at] ~= needle do at = at + 1 end
    assert(lines[at], what .. " lacks (in order) " .. string.format("%q", needle) .. ":\n" .. table.concat(lines, "\n"))
    at = at + 1
  end
end

local want = {"VXR2 Build 33872", "Zelvix2Native: InitDone", "settings.lua uiscale seems to be wrong, should be float"}
assert_in_order(err, want, "standard error")
assert_in_order(out, err, "standard output")
