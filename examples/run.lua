-- The stand-in's script for scripts/run.sh: it plays the game loading the
-- example mod. The game puts the mod's res/scripts on its package path and
-- runs the mod's script; the player has the mod-selection screen open, and
-- the overlay shows its menu bar (right Alt + C hides and shows it). Then
-- frames run until the window is closed, or, with --set seconds=N, for N
-- seconds, after which --set screenshot=FILE writes the window's picture.
local opts = host.options()
package.path = opts.mod .. "/res/scripts/?.lua;" .. package.path

host.open_window()
local game = require "examplemod.game"
assert(game.start(), "the module did not start")

-- A mod-selection screen with four mods, two of them active, one missing.
host.open_mod_screen{mods = {{"examplemod", 1}, {"better_trains", 3}, {"night_lights", 2}, {"old_tracks", 1}},
                     active = {0, 1, -1, -1}, lastgood = 3}
host.frame(3)
print("examplemod: the game's state reads the active mods back: " .. table.concat(game.activeMods() or {}, ", "))

local SDL_QUIT, SDL_WINDOWEVENT, SDL_WINDOWEVENT_CLOSE = 0x100, 0x200, 14
local function closed()
  for _, e in ipairs(host.events()) do
    if e.type == SDL_QUIT or (e.type == SDL_WINDOWEVENT and e.window_event == SDL_WINDOWEVENT_CLOSE) then
      return true
    end
  end
  return false
end

local seconds = tonumber(opts.set.seconds)
local start = os.time()
repeat
  host.frame(1)
  host.sleep(1 / 60)
until closed() or (seconds and os.difftime(os.time(), start) >= seconds)

if opts.set.screenshot then
  host.screenshot(opts.set.screenshot)
  print("screenshot: " .. opts.set.screenshot)
end
