-- The module's main job in the stand-in: a host state loads it as a mod does.
local zelvix = require "Zelvix2Native"
assert(type(zelvix) == "table", "the module did not start")
local names = {}
for k in pairs(zelvix) do names[#names + 1] = k end
table.sort(names)
print("Zelvix2Native loaded into " .. zelvix.getLuaStatePtr() .. ": " .. table.concat(names, ", "))
