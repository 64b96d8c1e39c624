#!/usr/bin/env bash
# Checks where wine.sh's wine loader keeps its own heap:
#   check_loader_layout.sh WINE_SH
# It runs a program through WINE_SH (which becomes the loader, with the same
# process id), reads the loader's memory map while the program waits for a
# line on its standard input, then lets it end. The heap must start right
# after the loader: a heap that the kernel places anywhere in the gigabyte
# after it now and then covers the page that wine maps at a fixed address
# into every program (its shared user data at 0x7ffe0000), and wine then
# ends the program before it starts, with status 1 and no output at all.
set -euo pipefail
wine_sh="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/in"
"$wine_sh" cmd.exe /c "set /p line=" <"$work/in" >/dev/null &
loader=$!
exec 4>"$work/in"
maps=""
for _ in $(seq 1 600); do
  if [[ "$(readlink "/proc/$loader/exe" 2>/dev/null)" == */wine64 ]] && grep -q '\[heap\]' "/proc/$loader/maps"; then
    maps="$(cat "/proc/$loader/maps")"
    break
  fi
  sleep 0.1
done
echo >&4
exec 4>&-
wait "$loader" || true
[ -n "$maps" ] || { echo "the loader never ran with a heap"; exit 1; }
loader_end=$(awk '$6 ~ /\/wine64$/ { split($1, a, "-"); print a[2] }' <<<"$maps" | sort | tail -n 1)
heap=$(awk '$6 == "[heap]" { split($1, a, "-"); print a[1], a[2]; exit }' <<<"$maps")
heap_start=${heap% *}
heap_end=${heap#* }
echo "loader ends at $loader_end, heap $heap_start-$heap_end"
# Within the 64 KiB block where the loader ends, and wholly below the area
# that wine keeps for its fixed pages (from 0x7ff00000).
if (( (0x$heap_start >> 16) != (0x$loader_end >> 16) || 0x$heap_end > 0x7ff00000 )); then
  echo "the loader's heap is not where the loader ends"
  exit 1
fi
