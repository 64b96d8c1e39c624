#!/usr/bin/env bash
# Starts the stand-in on a script that hangs, sends it SIGNAL once the script
# is in its endless loop, and fails unless the stand-in then ends by that
# signal. A stand-in that does not end is killed, so that no test run leaves
# it behind.
#
#   end_on_signal.sh TESTHOST MODDIR hang.lua TERM|INT
set -uo pipefail
host=$1 mod=$2 script=$3 sig=$4
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# With job control the stand-in gets its own process group, and SIGINT is
# not ignored in it as it is for a background command of a script.
set -m
"$host" --mod "$mod" --set "ready=$dir/ready" "$script" &
pid=$!
until [ -e "$dir/ready" ]; do
  if ! kill -0 "$pid" 2>/dev/null; then
    pid=
    echo "the stand-in ended before its script hung"
    exit 1
  fi
  sleep 0.05
done
kill -s "$sig" "$pid"
# A stand-in that ignores the signal is waited for only as long as the
# generous limit below, far above the moment it needs.
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the stand-in did not end on SIG$sig"
  exit 1
fi
wait "$pid"
status=$?
pid=
expected=$((128 + $(kill -l "$sig")))
if [ "$status" -ne "$expected" ]; then
  echo "the stand-in ended with status $status, not by SIG$sig ($expected)"
  exit 1
fi
echo "the stand-in ended by SIG$sig"
