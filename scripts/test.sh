#!/usr/bin/env bash
# Sets the machine up, builds everything and runs every test: the plain build,
# the Windows deliverable (cross-built, its tests under wine),
# the whole tree again with AddressSanitizer and UndefinedBehaviorSanitizer,
# the scenarios that reach script code again with a collection at every
# collector check and finalizers armed in every state, bounded fuzzing runs
# of the serialisation decoder and of the Dear ImGui bindings, and the
# threaded tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" = 0 ]; then "$root/scripts/setup.sh"; else sudo "$root/scripts/setup.sh"; fi
jobs="$(nproc)"

"$root/scripts/build.sh" build
ctest --test-dir "$root/build" -j"$jobs" --output-on-failure

# The Windows DLL and its stand-in host, cross-built; the tests run under wine.
"$root/scripts/build.sh" build-win
ctest --test-dir "$root/build-win" -j"$jobs" --output-on-failure

"$root/scripts/build.sh" build-asan -DZELVIX_SANITIZE=address,undefined -DZELVIX_BENCHMARKS=OFF -DZELVIX_GC_STRESS=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$root/build-asan" -j"$jobs" -LE gcstress --output-on-failure
# The collector-stress run, in the same tree: both interpreters complete a
# whole collection at every collector check, and every state of the
# scenarios marked "-- also on: gcstress" (and of the bindings' seed replay)
# is armed with finalizers that call the module back and raise wherever the
# module allocates in one of its states outside a protected call.
ctest --test-dir "$root/build-asan" -j"$jobs" -L gcstress --output-on-failure
unset ASAN_OPTIONS UBSAN_OPTIONS

# The decoder of the serialisation format and the Dear ImGui bindings under
# libFuzzer, each for a bounded time.
"$root/scripts/fuzz.sh" "${FUZZ_TIME:-60}" 2>&1 | tail -n 25

# The threaded tests (label threads) once more under ThreadSanitizer.
# ThreadSanitizer maps the shadow of read-only executable segments read-only,
# through a file it creates under TMPDIR; the stand-in host writes into its
# first segment (knock-outs, patches), so its scenarios run with a TMPDIR
# that names no directory, which leaves that shadow writable.
"$root/scripts/build.sh" build-tsan -DZELVIX_SANITIZE=thread -DZELVIX_BENCHMARKS=OFF
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp
ctest --test-dir "$root/build-tsan" -j"$jobs" -L threads -E '^scenario\.' --output-on-failure
TMPDIR=/nonexistent ctest --test-dir "$root/build-tsan" -j"$jobs" -L threads -R '^scenario\.' --output-on-failure
