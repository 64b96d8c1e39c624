#!/usr/bin/env bash
# Sets the machine up, builds everything and loads the module into the
# stand-in host the way the game does.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" = 0 ]; then "$root/scripts/setup.sh"; else sudo "$root/scripts/setup.sh"; fi
"$root/scripts/build.sh" build
exec "$root/build/testhost/testhost" --mod "$root/build/mod" "$root/testhost/main.lua"
