-- testhost: --profile --build 28771 --set language_code=@
-- each: 1 4 5 6
-- Builds up to 28771 ask the game for the short language code of the
-- profile's code number; the game returns the text by value in its own
-- layout (in place up to 15 bytes, on its heap beyond, in its allocator's
-- aligned form from 4096 bytes on). getLanguage gives exactly the game's
-- text, from every state, a coroutine and a finalizer, and each text goes
-- back to the game's heap: memory stays flat over many calls.
local z = require "Zelvix2Native"
local want = host.language()
assert(want and want ~= "??", "the host knows its language")
for _, d in ipairs(host.dialogs()) do
  assert(not d.text:find("GetLanguageCode", 1, true), "start-up dialog: " .. d.text)
end

local calls = host.language_calls()
assert_eq(z.getLanguage(), want, "getLanguage")
assert_eq(host.language_calls(), calls + 1, "the game's getter asked once")
assert_eq(#z.getLanguage(), #want, "length")
assert_eq(select(2, coroutine.resume(coroutine.create(z.getLanguage))), want, "from a coroutine")
assert_eq(host.runstate("return require('Zelvix2Native').getLanguage()"), want, "from another state")
local fromFinalizer
setmetatable({}, {__gc = function() fromFinalizer = z.getLanguage() end})
collectgarbage(); collectgarbage()
assert_eq(fromFinalizer, want, "from a finalizer")

local function rounds(n)
  for i = 1, n do
    local got = z.getLanguage()
    if got ~= want then error(string.format("round %d: got %q", i, got:sub(1, 40))) end
  end
end
rounds(50)
collectgarbage(); collectgarbage()
local before = host.memory()
calls = host.language_calls()
rounds(5000)
collectgarbage(); collectgarbage()
local grown = host.memory() - before
assert_eq(host.language_calls(), calls + 5000, "the game's getter asked each time")
assert(grown < 16 * 1024, string.format("memory grew by %d bytes over 5000 calls", grown))
