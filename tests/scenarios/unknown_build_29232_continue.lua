-- testhost: --build 29232 --answer Continue
-- Build 29232 is unknown: the dialog asks; "Continue" lets the start-up go on.
require("startup").expect_continue(29232)
