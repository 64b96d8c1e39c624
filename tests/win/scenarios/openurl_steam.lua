-- testhost: --profile
-- "steam:" links go to the profile's own URL opener (found from the tail
-- of the game's opener), with the game's text of the link; other links to
-- the shell.
local lib = dofile(debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/wingame.lua")
local z = lib.start()
local link = "steam://url/CommunityFilePage/1234567890?with=a-long-query"
local shell = #host.shellopens()
z.utils.openurl(link)
z.utils.openurl("steam://x")
local opens = host.url_opens()
assert_eq(#opens, 2, "the profile's opener called")
assert_eq(opens[1].profile, true, "with the host's profile")
assert_eq(opens[1].url, link, "a long link")
assert_eq(opens[2].url, "steam://x", "a short link")
assert_eq(#host.shellopens(), shell, "not handed to the shell")
z.utils.openurl("https://example.org/")
assert_eq(#host.url_opens(), 2, "other links not to the opener")
assert_eq(#host.shellopens(), shell + 1, "but to the shell")
