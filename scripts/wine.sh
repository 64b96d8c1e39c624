#!/usr/bin/env bash
# Runs a Windows program of the build under wine, headless, in the build's
# own wine prefix (made once, under a lock, on first use):
#   wine.sh PROGRAM.exe [ARGS...]
# ZELVIX_WINEPREFIX picks another prefix. The prefix has a drive D: on a
# folder of another file system (/dev/shm where there is one), for moves
# between volumes.
# ZELVIX_WINE_DISPLAY=1 keeps DISPLAY for a run on an X server, in a prefix
# of its own (build-win/wineprefix-display unless ZELVIX_WINEPREFIX names
# another: wine ties a prefix's desktop to the display it was started on);
# such runs take turns, and the prefix's wine server is ended after each,
# so that the next run may use another display.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
display="${ZELVIX_WINE_DISPLAY:-}"
if [ -n "$display" ]; then
  prefix="${ZELVIX_WINEPREFIX:-$here/../build-win/wineprefix-display}"
else
  prefix="${ZELVIX_WINEPREFIX:-$here/../build-win/wineprefix}"
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No display: dialogs must never reach a screen, and links never a browser.
[ -n "$display" ] || unset DISPLAY
# Mesa's software rasterisers keep no shader cache on disk. Its writer
# thread belongs to the rasteriser's screen, which under wine lives as long
# as the X connection of wine's display driver, that is to the process's
# end; Mesa ends that thread in an exit handler, among the process's last
# Unix steps, which wine cuts off after half a second with a kill (status
# 137 after the program's whole output).
export MESA_SHADER_CACHE_DISABLE=true
unset WAYLAND_DISPLAY
# Wine names the files of the Unix side in the locale's character set: in
# the C locale (a machine or a CI run without LANG, or one whose LANG names
# a locale that is not installed, which the C library then replaces with C)
# a name beyond ASCII cannot be made at all ("No such file or directory").
# The tests' names are UTF-8, as the player's are: the locale named is kept
# where it is a UTF-8 one that is installed, else C.UTF-8 is taken, or
# where even that is not installed another installed UTF-8 locale.
# (locale -a lists names as "en_US.utf8": compared without case and dashes.)
named="${LC_ALL:-${LC_CTYPE:-${LANG:-}}}"
installed="$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | tr -d '-' || true)"
is_installed() { grep -qxF "$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]' | tr -d '-')" <<<"$installed"; }
case "$named" in
  *UTF-8* | *utf8* | *UTF8* | *utf-8*) is_installed "$named" || named="" ;;
  *) named="" ;;
esac
if [ -z "$named" ]; then
  named=C.UTF-8
  if ! is_installed C.UTF-8; then
    other="$(locale -a 2>/dev/null | grep -iE '\.utf-?8$' | head -n 1 || true)"
    [ -z "$other" ] || named="$other"
  fi
  export LC_ALL="$named"
fi
wine64=/usr/lib/wine/wine64
[ -x "$wine64" ] || wine64="$(command -v wine64)"
# Every program runs with the address space laid out without randomisation.
# This wine has no preloader: the kernel places the loader's own heap
# anywhere in the gigabyte after the loader, and now and then that heap
# covers the page which wine maps at a fixed address into every process (its
# shared user data, at 0x7ffe0000). Wine then ends the program before it
# starts, with status 1 and without a word (its message is a debug message).
# Not randomised, the heap starts right after the loader, far below.
wine() { setarch -R "$wine64" "$@"; }
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    wine wineboot -i >/dev/null 2>&1 || true
    # A crashing program ends without a dialog, which would wait on a display.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
    "$(dirname "$wine64")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    touch "$prefix/.ready"
  fi
  # The first candidate on another device than the prefix (and the build).
  shm="${TMPDIR:-/tmp}"
  for candidate in /dev/shm /run/user/"$(id -u)" /tmp "${TMPDIR:-/tmp}"; do
    if [ -d "$candidate" ] && [ -w "$candidate" ] && [ "$(stat -c %d "$candidate")" != "$(stat -c %d "$prefix")" ]; then
      shm="$candidate"
      break
    fi
  done
  drive_d="$shm/zelvix-wine-d-$(printf '%s' "$prefix" | cksum | cut -d' ' -f1)"
  if [ ! -d "$drive_d" ] || [ "$(readlink "$prefix/dosdevices/d:")" != "$drive_d" ]; then
    mkdir -p "$drive_d"
    ln -sfn "$drive_d" "$prefix/dosdevices/d:"
  fi
) 9>"$prefix/.lock"
wineserver="$(dirname "$wine64")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"
if [ -n "$display" ]; then
  # Runs on a display take turns in their prefix.
  exec 8>"$prefix/.display-lock"
  flock 8
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  wine "$@" && rc=0 || rc=$?
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  exit "$rc"
fi
# A wine server that outlives a run by a few seconds, so that the next run
# of a test series starts in a fraction of the time. It and wine's services
# are started by a run of their own with no standard streams: started by
# the program, they would hold its output pipe open until they end.
"$(dirname "$wine64")/wineserver" -p10 </dev/null >/dev/null 2>&1 || true
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec setarch -R "$wine64" "$@"
