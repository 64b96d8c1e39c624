-- testhost: --build 29300 --answer fail
-- pass: answered fail.testhost: simple dialog "Zelvvix2Native".testhost: exit with 2 dialog\(s\)
-- fail: went on|scenario done
-- When the version dialog cannot be shown, its text goes to a simple error
-- box and the process ends.
require "Zelvix2Native"
print("testhost: went on after the failed dialog")
