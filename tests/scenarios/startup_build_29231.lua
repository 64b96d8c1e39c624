-- testhost: --build 29231
-- Build 29231 is supported: no dialog, the module loads.
require("startup").expect_supported(29231)
