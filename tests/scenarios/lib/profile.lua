-- Shared expectations of the user profile and mod repository as the
-- stand-in host gives them.
local startup = require "startup"
local M = {}

M.DEFAULT_USERDATA = "/home/player/.local/share/Vexmoor 2"
M.MODPATH = "/games/vexmoor2/mods"
M.NO_PROFILE_GETTER = "Can't find GetUserProfileVukanDec_Linux"
M.NO_LANGUAGE_GETTER = "Can't find GetGlobalState & GetLanguageCode"
M.NO_MODDIR = "Can't find ModRep_GetModDir"

-- The error boxes shown, each reduced to its message after the disclaimer.
function M.error_messages()
  local out = {}
  for _, d in ipairs(startup.error_dialogs()) do
    local opening = "Error while in Zelvix2.\n"
    assert_eq(d.text:sub(1, #opening), opening, "error box opening")
    out[#out + 1] = d.text:match("\n\n(.*)$")
  end
  return out
end

-- The mod folder the module gets from the host's repository, with the
-- name and version the host received.
function M.expect_moddir(name, version, want)
  local dir, got_name, got_version = host.moddir(name, version)
  assert_eq(dir, want, "mod folder of " .. name)
  assert_eq(got_name, name, "name the host received")
  assert_eq(got_version, version, "version the host received")
end

-- Without the host's lookup, or without a repository, every mod folder is
-- empty and the host is not asked.
function M.expect_no_moddir(name, version, with_repository)
  local dir, got_name = host.moddir(name, version, with_repository)
  assert_eq(dir, "", "mod folder of " .. name)
  assert_eq(got_name, nil, "the host's lookup was called")
end

return M
