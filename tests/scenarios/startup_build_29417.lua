-- testhost: --build 29417
-- Build 29417 is supported: no dialog, the module loads.
require("startup").expect_supported(29417)
