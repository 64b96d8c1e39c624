-- The overlay's main menu runs `_showZelvixSettings()` of this module when
-- the player chooses "More...": here it shows the example window again.
local M = {}

function M._showZelvixSettings()
  require("examplemod.overlay").show()
end

return M
