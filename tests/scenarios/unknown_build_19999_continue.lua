-- testhost: --build 19999 --answer Continue
-- Build 19999 is unknown: the dialog asks; "Continue" lets the start-up go on.
require("startup").expect_continue(19999)
