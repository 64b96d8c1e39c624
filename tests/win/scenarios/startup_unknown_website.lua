-- testhost: --build 29300 --answer website
-- pass: answered website.testhost: shell open https://zelvix2[.]example[.]org/native.testhost: exit with 1 dialog\(s\)
-- fail: went on|scenario done
-- "Website" opens the information page through the shell and ends the process.
require "Zelvix2Native"
print("testhost: went on after website")
