-- Writes a line to standard output and one to standard error, then faults
-- the way "--set fault=KIND" names (see the stand-in's host.fault). Run by
-- expect_crash.cmake, which checks that both lines and the fault's report
-- reach the output although the process dies.
local kind = assert(host.options().set.fault, "--set fault=KIND")
io.stdout:write("last output before the fault\n")
io.stdout:flush()
io.stderr:write("last error output before the fault\n")
host.fault(kind)
error("host.fault('" .. kind .. "') returned")
