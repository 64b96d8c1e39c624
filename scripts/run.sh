#!/usr/bin/env bash
# Sets the machine up, builds everything and loads the module with the
# example mod (examples/mod) into the stand-in host the way the game does,
# then runs frames with the overlay's menu shown (right Alt + C toggles it).
# With a display: the stand-in's window stays open until it is closed.
# Without one: the stand-in runs under a virtual display for RUN_SECONDS
# seconds (default 5) and writes a picture of its window to SCREENSHOT
# (default build/example-mod.png).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" = 0 ]; then "$root/scripts/setup.sh"; else sudo "$root/scripts/setup.sh"; fi
"$root/scripts/build.sh" build

shot="$(realpath -m "${SCREENSHOT:-$root/build/example-mod.png}")"
# The game's user folder, where the example mod saves its list.
userdata="$root/build/example-user"
mkdir -p "$userdata"
# The stand-in runs in its own folder, where the game's fonts are.
cd "$root/build/testhost"
host=(./testhost --mod "$root/build/example-mod" --set "userdata=$userdata")
if [ -n "${DISPLAY:-}" ]; then
  exec "${host[@]}" "$root/examples/run.lua"
fi
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "${host[@]}" \
  --set "seconds=${RUN_SECONDS:-5}" --set "screenshot=$shot" "$root/examples/run.lua" >/dev/null
echo "No display: ran the stand-in under a virtual display for ${RUN_SECONDS:-5} s; its window: $shot"
