#!/usr/bin/env bash
# Builds the JPEG and PNG libraries the framework's image codecs need for Windows, from Debian's own
# source packages, since Debian strips the framework's bundled copies and ships no MinGW build of them:
#   windows-image-libraries.sh FOLDER   (scripts/windows.sh runs it before configuring the Windows builds)
# FOLDER/sources gets the unpacked sources; FOLDER/i686 and FOLDER/x86_64 get static libraries and
# headers, compiled with the same toolchain files as the DLLs.
set -euo pipefail
toolchains=$(cd "$(dirname "$0")/toolchains" && pwd)
folder=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${TESSARY_JOBS:-$(nproc)}

mkdir -p "$folder/sources"
cd "$folder/sources"
fetch() {
  local package=$1
  ls -d "$package"-*/ >/dev/null 2>&1 && return 0
  # The newest source the machine's archives list; if a mirror lacks it, the release's own version.
  apt-get source -qq "$package" 2>/dev/null ||
    apt-get source -qq "$package/$(. /etc/os-release && echo "$VERSION_CODENAME")"
}
fetch libjpeg-turbo
fetch libpng1.6
jpeg_source=$(ls -d "$folder"/sources/libjpeg-turbo-*/ | head -1)
png_source=$(ls -d "$folder"/sources/libpng1.6-*/ | head -1)

# Only the static libraries are built, not the libraries' tools; the headers come from source and build.
for arch in i686 x86_64; do
  prefix=$folder/$arch
  [ -f "$prefix/lib/libjpeg.a" ] && [ -f "$prefix/lib/libpng.a" ] && continue
  rm -rf "$prefix" && mkdir -p "$prefix/lib" "$prefix/include"
  # An absolute install prefix, although nothing is installed: the JPEG library's package files need one.
  common=(-DCMAKE_TOOLCHAIN_FILE="$toolchains/mingw-w64-$arch.cmake" -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_INSTALL_PREFIX="$prefix")

  jpeg_build=$folder/build-jpeg-$arch
  cmake -S "$jpeg_source" -B "$jpeg_build" "${common[@]}" -DWITH_SIMD=0 -DENABLE_SHARED=0 -DWITH_TURBOJPEG=0 \
    >/dev/null
  cmake --build "$jpeg_build" -j "$jobs" --target jpeg-static >/dev/null
  cp "$jpeg_build/libjpeg.a" "$prefix/lib/"
  cp "$jpeg_build/jconfig.h" "$jpeg_source"/{jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$prefix/include/"

  png_build=$folder/build-png-$arch
  cmake -S "$png_source" -B "$png_build" "${common[@]}" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF >/dev/null
  cmake --build "$png_build" -j "$jobs" --target png_static >/dev/null
  cp "$png_build/libpng16.a" "$prefix/lib/libpng.a"
  cp "$png_build/pnglibconf.h" "$png_source"/{png.h,pngconf.h} "$prefix/include/"
done
