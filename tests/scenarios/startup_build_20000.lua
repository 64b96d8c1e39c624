-- testhost: --build 20000
-- Build 20000 is supported: no dialog, the module loads.
require("startup").expect_supported(20000)
