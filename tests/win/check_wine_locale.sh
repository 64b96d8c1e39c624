#!/usr/bin/env bash
# Checks that wine.sh runs wine in a UTF-8 locale where the environment
# names one that is not installed:
#   check_wine_locale.sh WINE_SH
# The C library replaces a locale it does not have with C, in which wine
# cannot make a name beyond ASCII on the Unix side. With LANG naming a UTF-8
# locale that no machine installs (and neither LC_ALL nor LC_CTYPE set), a
# folder made through wine under a name beyond ASCII must be found on the
# Unix side under that name in UTF-8.
set -euo pipefail
wine_sh="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
name="Grüße 日本"
# A folder of an ASCII name beside it tells a wine that did not run at all.
dir="Z:${work//\//\\}"
out="$(env -u LC_ALL -u LC_CTYPE LANG=zz_ZZ.UTF-8 "$wine_sh" cmd.exe /c mkdir "$dir\\ascii" "$dir\\$name" \
       </dev/null 2>&1 || true)"
if [ ! -d "$work/$name" ]; then
  [ -d "$work/ascii" ] || echo "wine did not run the command"
  echo "no folder \"$name\" made; the folder holds: $(ls -A "$work")"
  echo "$out"
  exit 1
fi
echo "made \"$name\""
