-- testhost: --build 29232 --answer close
-- Closing the unknown-build dialog ends the process with status 0.
require("startup").expect_exit(29232, false)
