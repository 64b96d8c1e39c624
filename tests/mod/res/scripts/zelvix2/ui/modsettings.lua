-- The companion scripts' settings screen in the test mod tree: the main
-- menu's "More..." opens it; it only says that it was asked to.
local M = {}

function M._showZelvixSettings()
  print("modsettings: _showZelvixSettings called")
end

return M
