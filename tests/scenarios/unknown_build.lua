-- testhost: --build @1 --answer @2
-- each: 19999:continue 29232:continue 29416:continue 19999:quit 29232:close 29416:website
-- An unknown build: the dialog asks about it once. "Continue" lets the
-- start-up go on; "No, quit!" and closing the dialog end the process with
-- status 0 before require returns; "Website" opens the information address
-- with the desktop opener first, then ends it the same way.
local startup = require "startup"
local o = host.options()
if o.answer == "continue" then
  startup.expect_continue(o.build)
else
  startup.expect_exit(o.build, o.answer == "website")
end
