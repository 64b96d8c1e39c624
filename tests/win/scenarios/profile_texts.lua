-- testhost: --profile --set profile_texts=@
-- each: short long huge
-- The host's profile holds its texts as the game's library lays them out: in
-- place up to 15 bytes, on the heap beyond, in the allocator's aligned form
-- from 4096 bytes on. The module reads them back exactly, as often as asked
-- and from any state, and leaves them as they were.
local z = require "Zelvix2Native"
local folder, language = host.profile_texts()
assert(folder, "the host has a profile")

for round = 1, 3 do
  assert_eq(z.paths.getUserPath(), folder, "user folder, read " .. round)
  assert_eq(z.getLanguage(), language, "language, read " .. round)
end
assert_eq(#z.paths.getUserPath(), #folder, "folder length")
assert_eq(host.runstate("return require('Zelvix2Native').paths.getUserPath()"), folder, "folder from another state")
assert_eq(host.runstate("return require('Zelvix2Native').getLanguage()"), language, "language from another state")
local ok, got = host.runthread("return require('Zelvix2Native').paths.getUserPath()")
assert_eq(ok, true, "folder from another thread")
assert_eq(got, folder, "folder read on another thread")
-- The host's rescan still gets the same profile.
z.utils.refreshmods()
local calls, profile = host.refreshes()
assert_eq(calls[#calls], profile, "profile handed to the host")
