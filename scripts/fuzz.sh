#!/usr/bin/env bash
# Fuzzes the marshal decoder: configures build-fuzz with clang-14,
# AddressSanitizer and UndefinedBehaviorSanitizer, builds only the libFuzzer target and runs it for a
# bounded time over the committed seeds in tests/fuzz/corpus/. New inputs
# go to build-fuzz/corpus/, so a run leaves the source tree unchanged.
#
#   scripts/fuzz.sh [SECONDS]       run (default 60 s, or $FUZZ_TIME)
#   scripts/fuzz.sh --update-corpus merge what runs found into the committed
#                                   corpus (minimised; inputs up to 4 KiB)
# A crash, a leak of the decoder's checks or a timeout exits non-zero and
# leaves the input as build-fuzz/crash-* (or leak-*, timeout-*).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build-fuzz"
seeds="$root/tests/fuzz/corpus"
grown="$dir/corpus"

mode=run
secs="${FUZZ_TIME:-60}"
case "${1:-}" in
  --update-corpus) mode=merge ;;
  "") ;;
  *) secs="$1" ;;
esac

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIX_SANITIZE=address,undefined -DZELVIX_FUZZ=ON -DZELVIX_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" --target fuzz_marshal_decode -j"$(nproc)"
fuzzer="$dir/tests/fuzz_marshal_decode"
mkdir -p "$grown"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

if [ "$mode" = merge ]; then
  mkdir -p "$dir/merged"
  rm -f "$dir/merged/"*
  "$fuzzer" -merge=1 -max_len=4096 "$dir/merged" "$seeds" "$grown"
  rm -f "$seeds/"*
  cp "$dir/merged/"* "$seeds/"
  echo "fuzz: $(ls "$seeds" | wc -l) inputs in $seeds ($(du -sh "$seeds" | cut -f1))"
  exit 0
fi

cd "$dir"
"$fuzzer" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$grown" "$seeds"
