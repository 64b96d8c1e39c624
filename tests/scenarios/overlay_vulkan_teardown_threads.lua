-- display: xvfb
-- labels: threads
-- The Vulkan game ends its render context or quits while a script thread
-- tears the overlay down and the game's event thread polls (see
-- lib/teardown_threads.lua).
require("teardown_threads").run("vulkan", 16)
