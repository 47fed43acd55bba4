#!/usr/bin/env bash
# Installs what the Windows build and its Wine runs need, on top of scripts/setup.sh: the MinGW-w64 cross
# compilers (posix thread model, which the framework's std::mutex needs), Windows zlib, Wine for 32-bit and
# 64-bit programs (adds the i386 architecture), and a deb-src entry so the build can fetch Debian's sources
# of the image libraries that Debian ships no Windows build of. Idempotent.
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev
  wine wine64 wine32:i386
  xvfb xauth dpkg-dev
)

# Source entries for the same archives the machine's binary entries use, in a file of our own.
sources=/etc/apt/sources.list.d/tessary-deb-src.sources
need_update=0
if [ ! -f "$sources" ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$sources" >/dev/null
  else
    grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      $sudo tee "${sources%.sources}.list" >/dev/null
  fi
  need_update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ]; then
  exit 0
fi
apt_get update
[ ${#missing[@]} -eq 0 ] || apt_get install -y --no-install-recommends "${missing[@]}"
