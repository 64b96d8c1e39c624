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
  case "$b" in
    */bench_overlay) ;;  # needs a display: below
    */bench_imgui_bindings) ;;  # printed as a ratio: below
    */bench_marshal) ;;  # printed as ratios: below
    */bench_fscopy) ;;  # printed as ratios: below
    *) [ -x "$b" ] && "$b" ;;
  esac
done
# The serialiser: decode against a bare walk of the same values per shape
# (target 3 at most) and against building them through the C API alone (the
# floor of any decoder into a state), and the time per encoded byte at 64 MiB
# against that at 256 KiB (target 1.5 at most) beside the same figures for
# pushing one new string of the encoded size and, for the records, for a
# bare walk of them, repetitions interleaved. The growth shapes run in a
# process of their own: their 64 MiB values would otherwise stay in the heap
# under every small shape's figures. The small
# shapes run once more with a heap that keeps the memory it frees, as a
# long-running game's heap does: the C library's heap otherwise hands
# every block above 128 KiB back and faults it in afresh at the next call,
# and in a virtual machine a page fault can cost more than the block's copy.
for part in small kept grow; do
  tunables=
  case "$part" in
    small) filter='BM_(Decode|Walk|Build|Encode|Memcpy|Push)/[0-9]$' ;;
    kept) filter='BM_(Decode|Walk|Build|Encode|Memcpy|Push)/[0-9]$'
          tunables=glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=33554432:glibc.malloc.top_pad=16777216 ;;
    grow) filter='BM_Grow' ;;
  esac
  GLIBC_TUNABLES="$tunables" "$root/build-bench/tests/bench_marshal" --benchmark_filter="$filter" \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_out="$root/build-bench/bench_marshal_$part.json" --benchmark_out_format=json > /dev/null
done
python3 - "$root/build-bench"/bench_marshal_{small,kept,grow}.json <<'PY'
import json, sys
def medians(f):
    return {b["run_name"]: b for b in json.load(open(f))["benchmarks"] if b.get("aggregate_name") == "median"}
plain, kept, grow = (medians(f) for f in sys.argv[1:])
shapes = ["mods", "settings", "blob", "all", "onemod", "numbers"]
tables = [(i, s) for i, s in enumerate(shapes) if s != "blob"]
for heap, runs in (("", plain), (" (heap keeping freed memory)", kept)):
    cpu = lambda n: runs[n]["cpu_time"]
    ratios = lambda what, base: ", ".join(f"{s} {cpu(f'BM_{what}/{i}') / cpu(f'BM_{base}/{i}'):.2f}" for i, s in tables)
    print(f"marshal{heap}: decode / walk: " + ratios("Decode", "Walk"))
    print(f"marshal{heap}: decode / bare build: " + ratios("Decode", "Build"))
    print(f"marshal{heap}: 1 MiB string: decode / memcpy {cpu('BM_Decode/2') / cpu('BM_Memcpy/2'):.2f}, "
          f"decode / push of a new string {cpu('BM_Decode/2') / cpu('BM_Push/2'):.2f}")
    print(f"marshal{heap}: encode / walk: " + ratios("Encode", "Walk"))
runs = grow
nsb = lambda n: 1e9 / runs[n]["bytes_per_second"]
for what, small, large in (("records", 100, 101), ("string", 102, 103)):
    parts = []
    for op in ("Encode", "Decode", "Push") + (("Walk",) if what == "records" else ()):
        a, b = nsb(f"BM_Grow{op}/{small}"), nsb(f"BM_Grow{op}/{large}")
        parts.append(f"{op.lower()} {a:.2f} -> {b:.2f} ns/byte ({b / a:.2f})")
    print(f"marshal: {what}, 256 KiB -> 64 MiB: " + "; ".join(parts))
PY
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
# The overlay's frame and event filter, in a window under its own X server;
# printed with the ratio of each to its baseline.
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$root/build-bench/tests/bench_overlay" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$root/build-bench/bench_overlay.json" --benchmark_out_format=json > /dev/null
python3 - "$root/build-bench/bench_overlay.json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
frame, bare = runs["BM_OverlayFrame"]["cpu_time"], runs["BM_BareImGuiFrame"]["cpu_time"]
print(f"overlay: frame {frame:.1f} us, bare Dear ImGui frame {bare:.1f} us, ratio {frame / bare:.2f}")
per = lambda b: 1e9 / runs[b]["items_per_second"]
print(f"overlay: filtered poll {per('BM_FilteredPoll'):.0f} ns/event, bare poll {per('BM_BarePoll'):.0f} ns/event, "
      f"added {per('BM_FilteredPoll') - per('BM_BarePoll'):.0f} ns/event")
PY
# A script's window of 200 widgets through the bindings against the same
# window drawn in C++, their repetitions interleaved (a shared machine shifts
# its speed over a run).
"$root/build-bench/tests/bench_imgui_bindings" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$root/build-bench/bench_imgui_bindings.json" --benchmark_out_format=json > /dev/null
python3 - "$root/build-bench/bench_imgui_bindings.json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
lua, cpp = runs["BM_BindingsWindow"]["cpu_time"], runs["BM_CppWindow"]["cpu_time"]
print(f"bindings: 200 widgets from Lua {lua:.1f} us, from C++ {cpp:.1f} us, ratio {lua / cpp:.2f}")
PY
# fs.copy of 2,000 files of 1 KiB in 20 folders and of one file of 200 MiB
# against cp -r followed by sync -f of the copy, on a disk (ZELVIX_BENCH_DIR,
# else beside the program), repetitions interleaved; the settings' writer
# against a bare write, flush and rename of the same 4 KiB.
"$root/build-bench/tests/bench_fscopy" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$root/build-bench/bench_fscopy.json" --benchmark_out_format=json > /dev/null
python3 - "$root/build-bench/bench_fscopy.json" <<'PY'
import json, sys
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ms = lambda n: runs[n]["real_time"]
for what, name in (("2,000 files of 1 KiB", "ManySmall"), ("one file of 200 MiB", "OneLarge")):
    fs, cp = ms(f"BM_FsCopy{name}"), ms(f"BM_CpSync{name}")
    print(f"fs.copy, {what}: {fs:.0f} ms, cp -r + sync -f {cp:.0f} ms, ratio {fs / cp:.2f}")
save, bare = ms("BM_SettingsSave"), ms("BM_WriteFlushRename")
print(f"settings save: {save:.2f} ms, bare write + flush + rename {bare:.2f} ms, ratio {save / bare:.2f}")
PY
"$root/build-bench/testhost/testhost" --mod "$root/build-bench/mod" "$root/tests/bench/labels.lua" 2>&1 \
  | grep '^labels:'
# The Vulkan overlay's pass on lavapipe against the stand-in's own frame,
# ROUNDS runs, each printing its medians.
for _ in $(seq "$rounds"); do
  xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$root/build-bench/testhost/testhost" \
    --mod "$root/build-bench/mod" --cpath "$root/build-bench/tests/lib/?.so" --set vk_validation=off \
    "$root/tests/bench/vulkan_overlay.lua" 2>&1 | grep '^vulkan overlay:'
done
