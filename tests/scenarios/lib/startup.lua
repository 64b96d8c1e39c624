-- Shared expectations of the module's start-up as the stand-in host sees it.
local M = {}

M.VERSION_TITLE = "Zelvix2 Unknown Vexmoor 2 Version"
M.ERROR_TITLE = "Zelvvix2Native"
M.OPENER = "/usr/bin/xdg-open"

local SDL_MESSAGEBOX_ERROR = 0x10
local SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT = 1

-- The unknown-build text for an information address and a build number.
function M.version_text(url, build)
  return "Zelvix2 detected an unknown version of Vexmoor 2.\n\n" ..
    "!!! Please don't post this error to Ostrelle !!!\n\n" ..
    "Please look at " .. url .. " if you can continue safely.\n\n" ..
    "Running with a unknown version creates a lot of problems, like crashes, memory errors.\n" ..
    "The best way is to either donwgrade to an older/stable VXR2 version or unsubscribe/uninstall Zelvix2 temporarily\n\n" ..
    "Should we really try to continue with the VXR2 Version " .. tostring(build) .. " ?"
end

local function color(c, what)
  assert(c, what .. " colour missing")
  return string.format("%d,%d,%d", c[1], c[2], c[3])
end

-- Checks one recorded dialog against the unknown-build dialog for the build;
-- returns the information address it names.
function M.check_version_dialog(d, build)
  assert(d, "no unknown-build dialog was shown")
  assert_eq(d.simple, false, "dialog with buttons")
  assert_eq(d.title, M.VERSION_TITLE, "dialog title")
  assert_eq(d.flags, SDL_MESSAGEBOX_ERROR, "dialog flags")
  local url = d.text:match("Please look at (.-) if you can continue safely%.")
  assert(url and #url > 0, "no information address in the dialog text: " .. d.text)
  assert_eq(d.text, M.version_text(url, build), "dialog text")
  assert_eq(#d.buttons, 3, "number of buttons")
  local want = {
    {id = 0, text = "No, quit!", flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT},
    {id = 1, text = "Continue", flags = 0},
    {id = 2, text = "Website", flags = 0},
  }
  for i, w in ipairs(want) do
    local b = d.buttons[i]
    assert_eq(b.text, w.text, "button " .. i .. " text")
    assert_eq(b.id, w.id, "button " .. i .. " id")
    assert_eq(b.flags, w.flags, "button " .. i .. " flags")
  end
  local c = d.colors
  assert(c, "no colour scheme")
  assert_eq(color(c.background, "background"), "255,255,255", "background colour")
  assert_eq(color(c.text, "text"), "0,0,0", "text colour")
  assert_eq(color(c.button_border, "button border"), "33,33,33", "button border colour")
  assert_eq(color(c.button_background, "button background"), "127,127,127", "button background colour")
  assert_eq(color(c.button_selected, "button selected"), "255,0,0", "button selected colour")
  return url
end

-- The dialogs of one kind.
function M.version_dialogs()
  local out = {}
  for _, d in ipairs(host.dialogs()) do
    if d.title == M.VERSION_TITLE then out[#out + 1] = d end
  end
  return out
end

function M.error_dialogs()
  local out = {}
  for _, d in ipairs(host.dialogs()) do
    if d.simple and d.title == M.ERROR_TITLE then out[#out + 1] = d end
  end
  return out
end

local function count(text, needle)
  local n, at = 0, 1
  while true do
    local s, e = string.find(text, needle, at, true)
    if not s then return n end
    n, at = n + 1, e + 1
  end
end
M.count = count

-- require of the module succeeds and builds the module table.
function M.expect_loads()
  local z = require "Zelvix2Native"
  assert_eq(type(z), "table", "require result")
  for _, name in ipairs({"doPatches", "setSettings", "setDebugVerbosity", "getLuaStatePtr", "check"}) do
    assert_eq(type(z[name]), "function", "module table entry " .. name)
  end
  assert_eq(count(host.stderr(), "Zelvix2Native: InitDone"), 1, "start-up completions on standard error")
  return z
end

-- A supported build: no dialog at all, the module loads.
function M.expect_supported(build)
  assert_eq(host.options().build, build, "--build of this scenario")
  local z = M.expect_loads()
  assert_eq(#host.dialogs(), 0, "dialogs shown")
  assert_contains(host.stderr(), "VXR2 Build " .. build .. "\n", "build number message")
  return z
end

-- An unknown build answered with "Continue": the dialog once, then the module loads.
function M.expect_continue(build)
  local z = M.expect_loads()
  local shown = M.version_dialogs()
  assert_eq(#shown, 1, "unknown-build dialogs")
  M.check_version_dialog(shown[1], build)
  assert_contains(host.stderr(), "dialog: " .. M.VERSION_TITLE .. ": Zelvix2 detected an unknown version of Vexmoor 2.\\n\\n",
    "dialog line on standard error")
  assert_eq(#host.spawns(), 0, "programs started")
  return z
end

-- An unknown build whose dialog ends the process (exit status 0): the exit
-- function checks what happened before; nothing after require may run.
-- website: the information address must have been opened.
function M.expect_exit(build, website)
  local went_on = false
  host.atexit(function()
    assert(not went_on, "the scenario went on after the dialog")
    local shown = M.version_dialogs()
    assert_eq(#shown, 1, "unknown-build dialogs")
    local url = M.check_version_dialog(shown[1], build)
    local spawns = host.spawns()
    if website then
      assert_eq(#spawns, 1, "programs started")
      assert_eq(spawns[1][1], M.OPENER, "program")
      assert_eq(spawns[1][2], url, "opened address")
      assert_eq(#spawns[1], 2, "argument count")
      assert_contains(host.stderr(), "spawn: " .. M.OPENER .. " " .. url .. "\n", "spawn line on standard error")
    else
      assert_eq(#spawns, 0, "programs started")
    end
    assert_not_contains(host.stderr(), "Zelvix2Native: InitDone", "standard error")
  end)
  require "Zelvix2Native"
  went_on = true
  error("the module returned from require after the unknown-build dialog")
end

-- A start-up that stops at an interpreter location: the location's message,
-- then "FAILED TO SetupLua", each also as an error box; no module table in
-- this state or any later one, and no second start-up.
function M.expect_startup_fails(message)
  local r = require "Zelvix2Native"
  assert(type(r) ~= "table", "require gave a module table after a failed start-up")
  local err = host.stderr()
  local at = string.find(err, message, 1, true)
  assert(at, "standard error lacks " .. string.format("%q", message) .. ": " .. err)
  local setup = string.find(err, "FAILED TO SetupLua", at, true)
  assert(setup, "no \"FAILED TO SetupLua\" after " .. string.format("%q", message) .. ": " .. err)
  assert_not_contains(err, "Zelvix2Native: InitDone", "standard error")

  local boxes = M.error_dialogs()
  assert_eq(#boxes, 2, "error boxes")
  assert_eq(#host.dialogs(), 2, "dialogs")
  for i, want in ipairs({message, "FAILED TO SetupLua"}) do
    local text = boxes[i].text
    local opening = "Error while in Zelvix2.\n"
    assert_eq(text:sub(1, #opening), opening, "error box " .. i .. " opening")
    assert_eq(text:sub(-#want), want, "error box " .. i .. " ending")
  end

  local s = host.newstate()
  local kind = s:run('return type(require "Zelvix2Native")')
  assert(kind ~= "table", "a second state got a module table after a failed start-up")
  s:close()
  assert_eq(#host.dialogs(), 2, "dialogs after the second attempt")
  return r
end

return M
