-- Loads the module, says that it is about to hang (the file named by
-- --set ready=FILE) and loops for ever: a stand-in stuck in a script.
assert(require "Zelvix2Native", "the module did not load")
local ready = assert(io.open(assert(host.options().set.ready, "--set ready=FILE"), "w"))
ready:close()
while true do end
