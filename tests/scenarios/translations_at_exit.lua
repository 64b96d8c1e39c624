-- Translations outlive the module's static objects: a host whose exit
-- handlers still load the module and set or read translations (after the
-- destructors of everything first used during the run) finds the map intact.
local startup = require "startup"
local z = startup.expect_supported(33872)
local hooks = require "zelvix_testhooks"

-- Registered before the first translation is set, so it runs after
-- whatever that first use registers for the process's exit.
host.at_process_exit([[
  local z = require "Zelvix2Native"
  local hooks = require "zelvix_testhooks"
  local function check(key, want)
    local got = hooks.translate(key)
    if got ~= want then error(key .. ": expected " .. want .. ", got " .. tostring(got), 2) end
  end
  check("Open", "Oeffnen")
  check("Quit", "Ende")
  z.setTranslations({Quit = "Beenden", AtExit = "Beim Beenden"})
  for i = 1, 200 do z.setTranslations({["ExitKey" .. i] = "v" .. i}) end
  check("Quit", "Beenden")
  check("AtExit", "Beim Beenden")
  check("ExitKey200", "v200")
  check("Open", "Oeffnen")
  check("Missing", "Missing")
]])

z.setTranslations({Open = "Oeffnen", Quit = "Ende"})
for i = 1, 200 do z.setTranslations({["RunKey" .. i] = "r" .. i}) end
assert_eq(hooks.translate("Open"), "Oeffnen", "Open during the run")
assert_eq(hooks.translate("RunKey17"), "r17", "RunKey17 during the run")
