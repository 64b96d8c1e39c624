-- testhost: --profile --build @ --knockout find_GetGlobalState
-- each: 28771 28772
-- Without the language site a build up to 28771 reports it once and
-- getLanguage falls back to "en" without asking the game; later builds do
-- not look for the site and read the profile's language text.
local z = require "Zelvix2Native"
assert_eq(type(z), "table", "module table")
local missing = 0
for _, d in ipairs(host.dialogs()) do
  if d.text:find("Can't find GetGlobalState & GetLanguageCode", 1, true) then missing = missing + 1 end
end
local old = host.build() < 28772
assert_eq(missing, old and 1 or 0, "dialogs about the language site")
local _, language = host.profile_texts()
assert_eq(z.getLanguage(), old and "en" or language, "getLanguage")
assert_eq(host.language_calls(), 0, "the game's getter never asked")
