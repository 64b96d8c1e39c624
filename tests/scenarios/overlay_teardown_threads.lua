-- display: xvfb
-- labels: threads
-- The game ends its OpenGL render context or quits while a script thread
-- tears the overlay down and the game's event thread polls (see
-- lib/teardown_threads.lua).
require("teardown_threads").run("opengl", 48)
