#!/usr/bin/env bash
# Configures and builds one build tree: build.sh DIR [cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$1"; shift
# A tree named build-win* is the Windows deliverable, cross-built.
case "$(basename "$dir")" in
  build-win*) set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DZELVIX_BENCHMARKS=OFF "$@" ;;
esac
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$root/$dir" -j"$(nproc)"
