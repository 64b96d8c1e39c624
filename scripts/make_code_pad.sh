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
if [ "$(stat -c %s "$tmp/pad")" -lt "$size" ]; then
  echo "make_code_pad: not enough machine code found" >&2
  exit 1
fi
head -c "$size" "$tmp/pad" > "$out"
