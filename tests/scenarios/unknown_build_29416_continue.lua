-- testhost: --build 29416 --answer Continue
-- Build 29416 is unknown: the dialog asks; "Continue" lets the start-up go on.
require("startup").expect_continue(29416)
