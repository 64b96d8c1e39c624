-- testhost: --set language=ja
-- display: xvfb
-- fonts: none
-- Without the font files the overlay draws with Dear ImGui's built-in font,
-- and scaling skips the missing font. The language of the profile chooses
-- the file that was looked for.
local overlay = require "overlay"
local hooks = overlay.hooks

local z = overlay.start()
assert_contains(host.output(), "Userprofile langcode_str: ja, fontname res/fonts/Noto/NotoSansCJKjp-Regular.otf",
                "Japanese font looked for")
local s = hooks.state()
assert_eq(s.font, false, "no font file")
assert_eq(s.stage, 2, "set up all the same")
host.frame(2)
z.setUIScale(1.5)
host.frame(2)
s = hooks.state()
assert_eq(s.stage, 3, "frames go on")
assert_eq(s.window_padding, 12, "style scaled")
assert_eq(overlay.pixel(106, 3), overlay.MENUBAR, "menu bar drawn with the built-in font")
