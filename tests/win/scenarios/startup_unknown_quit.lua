-- testhost: --build 29300 --answer quit
-- pass: answered quit.testhost: exit with 1 dialog\(s\)
-- fail: went on|scenario done
-- "No, quit!" ends the process at once: the scenario never goes on.
require "Zelvix2Native"
print("testhost: went on after quit")
