-- testhost: --profile --build 28771 --set language_code=@
-- each: 2 3 5
-- display: xvfb
-- On a build up to 28771 the overlay's font follows the language text the
-- game returns for the profile's code number: the CJK languages look for
-- their own font files, any other text (a long one too) keeps the default.
package.path = debug.getinfo(1, "S").source:match("^@(.*[/\\])") .. "lib/?.lua;" .. package.path
local overlay = require "overlay"

local fonts = {
  ja = "res/fonts/Noto/NotoSansCJKjp-Regular.otf",
  zh_TW = "res/fonts/Noto/NotoSansCJKtc-Regular.otf",
}
local language = host.language()
local file = fonts[language] or "res/fonts/Lato2OFL/Lato-Regular.ttf"

host.open_window()
local z = require "Zelvix2Native"
z.setSettings({verbosity = 99})
local calls = host.language_calls()
local out = host.stdout(function()
  z.doPatches()
  host.frame(2)
end)
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn")
local line = "Userprofile langcode_str: " .. language .. ", fontname " .. file .. "\n"
assert(out:find(line, 1, true), "no line " .. line .. " in:\n" .. out)
assert(host.language_calls() > calls, "the game's getter asked")
