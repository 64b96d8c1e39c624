#!/usr/bin/env bash
# Installs what the build needs and fetches the pinned third-party sources.
# Idempotent: a second run on a prepared machine only checks and returns.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="$root/third_party"

packages=(build-essential pkg-config ca-certificates cmake libsdl2-dev libglew-dev libvulkan-dev
          xvfb xauth mesa-vulkan-drivers mesa-utils vulkan-tools
          libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev dpkg-dev
          fonts-lato fonts-noto-cjk zlib1g-dev vulkan-validationlayers
          g++-mingw-w64-x86-64 wine wine64)

# name=version sha256 of the orig tarball
sources=(
  "lua5.2=5.2.4-3 lua5.2_5.2.4.orig.tar.gz 86fb7e23cbbddfcd92684e5f8017ff41c9112251d1656dbece415a97fad171c0"
  "luasocket=3.1.0-1 luasocket_3.1.0.orig.tar.gz 35a6819789b51d94a52e6cee12f07cb17cf02927438d76c31231db06bbf31f0b"
  "imgui=1.86+ds-1 imgui_1.86+ds.orig.tar.xz 0dace0e8e57d298eb6e93af12dc19420cb96330832f6495c733b90aeeef11f64"
  "libsdl2=2.26.5+dfsg-1 libsdl2_2.26.5+dfsg.orig.tar.gz b3f2c822151804125d08db94c65852f711c2e5df2145a59da120748dc32eb9c3"
  "glew=2.2.0-4 glew_2.2.0.orig.tar.xz 971e9bd3e3561e2c33cd1722129a1a44186790e93f4a79e843a0dc8bd1fb1db1"
)


apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then apt-get update -qq; apt_updated=1; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A deb-src entry made from the existing deb822 entry, so that source packages can be fetched.
srcfile=/etc/apt/sources.list.d/zelvix-deb-src.sources
if [ ! -f "$srcfile" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$srcfile"
  apt_updated=0
fi

mkdir -p "$deps/download"
chmod 777 "$deps/download"
for entry in "${sources[@]}"; do
  read -r pin tarball sum <<<"$entry"
  file="$deps/download/$tarball"
  if [ ! -f "$file" ] || ! echo "$sum  $file" | sha256sum -c --quiet - 2>/dev/null; then
    rm -f "$file"
    apt_update
    (cd "$deps/download" && apt-get source -qq --only-source --tar-only "$pin" >/dev/null 2>&1) \
      || { echo "setup: cannot fetch source package $pin" >&2; exit 1; }
    # apt-get source may also leave the Debian tarball and .dsc; keep only the orig.
    rm -f "$deps/download/"*.debian.tar.* "$deps/download/"*.dsc
  fi
  if ! echo "$sum  $file" | sha256sum -c --quiet -; then
    echo "setup: checksum mismatch for $tarball" >&2
    exit 1
  fi
  name="${pin%%=*}"
  if [ ! -f "$deps/$name/.unpacked" ]; then
    rm -rf "$deps/$name"; mkdir -p "$deps/$name"
    tar -xf "$file" -C "$deps/$name" --strip-components=1
    touch "$deps/$name/.unpacked"
  fi
done

# SDL2 for the Windows deliverable, cross-built from the fetched source into
# third_party/sdl2-win. The stamp names the source and the build recipe, so
# a second run reuses the build and a changed recipe rebuilds it.
sdl_stamp="libsdl2-2.26.5+dfsg-1 shared mingw-w64-posix v1"
sdl_prefix="$deps/sdl2-win"
if [ "$(cat "$sdl_prefix/.built" 2>/dev/null)" != "$sdl_stamp" ]; then
  echo "setup: cross-building SDL2 for Windows"
  rm -rf "$sdl_prefix" "$deps/sdl2-win-build"
  cmake -S "$deps/libsdl2" -B "$deps/sdl2-win-build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sdl_prefix" -DSDL_SHARED=ON -DSDL_STATIC=OFF \
        -DSDL_TEST=OFF >/dev/null
  cmake --build "$deps/sdl2-win-build" -j"$(nproc)" >/dev/null
  cmake --install "$deps/sdl2-win-build" >/dev/null
  rm -rf "$deps/sdl2-win-build"
  echo "$sdl_stamp" > "$sdl_prefix/.built"
fi

echo "setup: dependencies ready in $deps"
