#!/usr/bin/env bash
# Builds a release tree and runs the benchmarks; figures are ratios to the
# baselines measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release -DZELVIX_BENCHMARKS=ON
for b in "$root"/build-bench/tests/bench_*; do
  [ -x "$b" ] && "$b"
done
"$root/build-bench/testhost/testhost_padded" --mod "$root/build-bench/mod" "$root/tests/bench/startup_padded.lua" 2>&1 \
  | grep '^startup:'
"$root/build-bench/testhost/testhost" --mod "$root/build-bench/mod" "$root/tests/bench/labels.lua" 2>&1 \
  | grep '^labels:'
