#!/usr/bin/env bash
# Writes docs/overlay.png: the overlay in the stand-in host's window, made
# through the stand-in's screenshot function (needs a built tree in build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/build/testhost"
PICTURE="$root/docs/overlay.png" xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" ./testhost \
  --mod "$root/build/mod" --cpath "$root/build/tests/lib/?.so" "$root/docs/overlay_picture.lua" >/dev/null
echo "picture: $root/docs/overlay.png"
