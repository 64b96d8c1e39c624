#!/usr/bin/env bash
# Writes SIZE bytes of real x86-64 machine code to OUT: the .text sections of
# the largest shared libraries on this machine, one after the other.
set -euo pipefail
out="$1"; size="$2"
tmp="$(mktemp -d)"; trap 'rm -rf "$tmp"' EXIT
: > "$tmp/pad"
for lib in $(find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size +2M 2>/dev/null | sort); do
  objcopy -O binary --only-section=.text "$lib" "$tmp/text" 2>/dev/null || continue
  cat "$tmp/text" >> "$tmp/pad"
  [ "$(stat -c %s "$tmp/pad")" -ge "$size" ] && break
done
have="$(stat -c %s "$tmp/pad")"
if [ "$have" -eq 0 ]; then
  echo "make_code_pad: no machine code found" >&2
  exit 1
fi
# Fewer large libraries than needed: repeat what was found.
while [ "$have" -lt "$size" ]; do
  cat "$tmp/pad" "$tmp/pad" > "$tmp/pad2" && mv "$tmp/pad2" "$tmp/pad"
  have="$(stat -c %s "$tmp/pad")"
done
head -c "$size" "$tmp/pad" > "$out"
