-- testhost: --build 19999 --answer "No, quit!"
-- "No, quit!" ends the process with status 0 before require returns.
require("startup").expect_exit(19999, false)
