-- labels: threads
-- A thread ends the process with os.exit while the scenario waits in
-- host.wait and another thread signals, waits and prints all the while:
-- the stand-in ends at once with the status given, whatever its threads
-- were doing.
host.spawn_thread([[
  host.signal("busy")
  local n = 0
  while true do
    n = n + 1
    host.signal("tick")
    host.wait("never", 0)
    if n % 64 == 0 then debugPrint(n) end
  end
]])
assert(host.wait("busy"), "the busy thread runs")
host.spawn_thread([[
  assert(host.wait("scenario waits"), "the scenario waits")
  os.exit(0)
]])
host.wait("never", 20, "scenario waits")
error("os.exit on a thread did not end the process")
