#!/usr/bin/env bash
# Builds a release tree and runs the benchmarks; figures are ratios to the
# baselines measured in the same run. The start-up runs ROUNDS times (default
# 5) in each of two states of the host code's pages, untouched and touched,
# and the median ratios are printed last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${ROUNDS:-5}"
"$root/scripts/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release -DZELVIX_BENCHMARKS=ON
for b in "$root"/build-bench/tests/bench_*; do
  [ -x "$b" ] && "$b"
done
lines="$(mktemp)"; trap 'rm -f "$lines"' EXIT
for _ in $(seq "$rounds"); do
  for pages in untouched touched; do
    "$root/build-bench/testhost/testhost_padded" --mod "$root/build-bench/mod" --set "pages=$pages" \
      "$root/tests/bench/startup_padded.lua" 2>&1 | grep '^startup:' | tee -a "$lines"
  done
done
for pages in untouched touched; do
  grep "^startup: $pages " "$lines" | sed -n 's/.*ratio \([0-9.]*\).*/\1/p' | sort -n |
    awk -v p="$pages" '{r[NR]=$1} END {printf "startup, %s pages: median %.1f memchr passes (%d runs, %s to %s)\n", p, r[int((NR+1)/2)], NR, r[1], r[NR]}'
done
"$root/build-bench/testhost/testhost" --mod "$root/build-bench/mod" "$root/tests/bench/labels.lua" 2>&1 \
  | grep '^labels:'
