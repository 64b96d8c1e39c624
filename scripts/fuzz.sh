#!/usr/bin/env bash
# Fuzzes the marshal decoder and the Dear ImGui binding table: configures
# build-fuzz with clang-14, AddressSanitizer and UndefinedBehaviorSanitizer,
# builds only the libFuzzer targets and runs each for a bounded time over its
# committed seeds (tests/fuzz/corpus/ for the decoder, tests/fuzz/corpus-imgui/
# for the bindings). New inputs go to build-fuzz/, so a run leaves the source
# tree unchanged.
#
#   scripts/fuzz.sh [SECONDS [TARGET]]  run each target (or only TARGET:
#                                   marshal or imgui) for SECONDS (default
#                                   60 s, or $FUZZ_TIME)
#   scripts/fuzz.sh --update-corpus merge what runs found into the committed
#                                   corpora (minimised; inputs up to 4 KiB)
# A crash, a leak, a failed check of a target or a timeout exits non-zero and
# leaves the input as build-fuzz/crash-* (or leak-*, timeout-*).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$root/build-fuzz"

mode=run
secs="${FUZZ_TIME:-60}"
only=""
case "${1:-}" in
  --update-corpus) mode=merge ;;
  "") ;;
  *) secs="$1"; only="${2:-}" ;;
esac

# name, target, committed seeds, grown corpus
targets=(
  "marshal fuzz_marshal_decode $root/tests/fuzz/corpus $dir/corpus"
  "imgui fuzz_imgui_bindings $root/tests/fuzz/corpus-imgui $dir/corpus-imgui"
)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZELVIX_SANITIZE=address,undefined -DZELVIX_FUZZ=ON -DZELVIX_BENCHMARKS=OFF >/dev/null
cmake --build "$dir" --target fuzz_marshal_decode fuzz_imgui_bindings -j"$(nproc)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

for entry in "${targets[@]}"; do
  read -r name target seeds grown <<<"$entry"
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  fuzzer="$dir/tests/$target"
  mkdir -p "$grown" "$seeds"
  if [ "$mode" = merge ]; then
    mkdir -p "$dir/merged-$name"
    rm -f "$dir/merged-$name/"*
    "$fuzzer" -merge=1 -max_len=4096 "$dir/merged-$name" "$seeds" "$grown"
    rm -f "$seeds/"*
    cp "$dir/merged-$name/"* "$seeds/"
    echo "fuzz: $(ls "$seeds" | wc -l) inputs in $seeds ($(du -sh "$seeds" | cut -f1))"
    continue
  fi
  echo "fuzz: $target for $secs s"
  (cd "$dir" && "$fuzzer" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$grown" "$seeds")
done
