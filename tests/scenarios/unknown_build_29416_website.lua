-- testhost: --build 29416 --answer Website
-- "Website" opens the information address with the desktop opener and ends
-- the process with status 0.
require("startup").expect_exit(29416, true)
