-- paths and utils on Windows: the game folder, the missing profile, links and
-- folders through the shell (never a program), userdata addresses.
local z = require "Zelvix2Native"
local exe = host.exepath()

-- getGamePath: the host executable's folder, without a trailing backslash.
-- Unlike the Linux build's, it prints nothing.
local game
assert_eq(host.stdout(function() game = z.paths.getGamePath() end), "", "what getGamePath prints")
assert_eq(game, exe:match("^(.*)\\[^\\]*$"), "game folder")
assert_eq(z.paths.getUserPath(), nil, "user folder without a profile")
local ok, err = pcall(z.utils.refreshmods)
assert_eq(ok, false, "refreshmods without a profile")
assert_match(err, "UserProfile not found%?$", "its message")

-- Links: a scheme of two or more letters goes to the shell's "open".
local before = #host.shellopens()
for _, link in ipairs {"https://example.org/a?b=c#d", "mailto:someone@example.org"} do
  assert_eq(select("#", z.utils.openurl(link)), 0, "openurl results")
end
local opens = host.shellopens()
assert_eq(#opens, before + 2, "links handed to the shell")
assert_eq(opens[before + 1].verb, "open", "verb")
assert_eq(opens[before + 1].file, "https://example.org/a?b=c#d", "link text")
assert_eq(opens[before + 2].file, "mailto:someone@example.org", "second link")

-- Texts the shell would run or read as a path are never handed over.
local refused = {"", exe, "C:\\windows\\notepad.exe", "notepad", "file:///C:/windows/notepad.exe",
                 "C:/windows/system32/cmd.exe", "x:notdrive"}
for _, text in ipairs(refused) do
  z.utils.openurl(text)
end
assert_eq(#host.shellopens(), before + 2, "programs and paths opened as links")
for _, bad in ipairs {"-x", "https://a\0b"} do
  local ok2 = pcall(z.utils.openurl, bad)
  assert_eq(ok2, false, "openurl of " .. string.format("%q", bad))
end
assert_eq(pcall(z.utils.openurl), false, "openurl without an argument")

-- Folders: an existing folder opens by its full path; anything else is
-- nil and a message, and nothing opens.
assert_eq(select("#", z.utils.openfolder(game)), 0, "openfolder of the game folder")
opens = host.shellopens()
assert_eq(#opens, before + 3, "folder handed to the shell")
assert_eq(opens[#opens].file:lower(), game:lower():gsub("/", "\\"), "folder path")
local r, msg = z.utils.openfolder(game .. "\\missing")
assert_eq(r, nil, "openfolder of a missing folder")
assert_match(msg, "missing: ", "its message names the folder")
r, msg = z.utils.openfolder(exe)
assert_eq(r, nil, "openfolder of a file")
assert_match(msg, ": not a folder$", "its message")
assert_eq(pcall(z.utils.openfolder, "-x"), false, "openfolder of an option")
assert_eq(#host.shellopens(), before + 3, "shell opens after the refusals")

-- getuserdataptr: a userdata's address, 0 for anything else.
local ud = host.userdata()
assert(z.utils.getuserdataptr(ud) ~= 0, "address of a userdata")
assert_eq(z.utils.getuserdataptr({}), 0, "address of a table")
