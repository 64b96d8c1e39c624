-- The Vulkan overlay's pass on lavapipe against the stand-in's own frame
-- (acquire, clear, submit, present) in the same run (scripts/bench.sh runs
-- it in the stand-in under its own X server, validation off). Frames with
-- the menu and the console shown carry the overlay's pass; frames with the
-- menu hidden present the host's image alone. Rounds alternate the two;
-- the medians give the overlay's added time as a multiple of the host's.
local ROUNDS, FRAMES = 7, 60
local SCANCODE_C = 6

host.open_window("vulkan")
local z = assert(require "Zelvix2Native")
z.setSettings({verbosity = 4})
z.doPatches()
local hooks_path = host.options().cpath:gsub("%?", "zelvix_overlayhooks")
local hooks = package.loadlib(hooks_path, "luaopen_zelvix_overlayhooks")()
hooks.console_open(true)
for i = 1, 200 do print("log line " .. i .. " of the console's view") end
host.mouse_move(700, 500)
host.frame(10)
assert(hooks.state().stage == 3, "the overlay did not start")

local function timed(shown)
  if hooks.state().show_menu ~= shown then
    host.key(SCANCODE_C, "ralt")
    host.frame(3)
  end
  assert(hooks.state().show_menu == shown)
  local t0 = host.clock()
  host.frame(FRAMES)
  return (host.clock() - t0) / FRAMES
end

local on, off = {}, {}
for _ = 1, ROUNDS do
  on[#on + 1] = timed(true)
  off[#off + 1] = timed(false)
end
local function median(t)
  table.sort(t)
  return t[math.floor((#t + 1) / 2)]
end
local m_on, m_off = median(on), median(off)
io.stderr:write(string.format(
  "vulkan overlay: frame with overlay %.2f ms, host's own frame %.2f ms; the overlay adds %.2f ms = %.2fx the host's pass\n",
  m_on * 1000, m_off * 1000, (m_on - m_off) * 1000, (m_on - m_off) / m_off))
