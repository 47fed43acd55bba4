#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the plug-in needs:
#   setup.sh [--bench] [--windows] [--release]
#   --bench    also what the benchmarks run beside the plug-in: the Debian VST2 delays they are compared with
#              (loaded only as binaries, through the VST2 interface), and valgrind for instruction counts
#   --windows  also what the Windows build and its Wine runs need: the MinGW-w64 cross compilers (posix thread
#              model, which the framework's std::mutex needs), Windows zlib, Wine for 32-bit and 64-bit
#              programs (adds the i386 architecture), and a deb-src entry so the build can fetch Debian's
#              sources of the image libraries that Debian ships no Windows build of
#   --release  also what scripts/release.sh makes and checks the Linux packages with: dpkg-dev (dpkg-shlibdeps),
#              help2man for the renderer's manual page, lintian, desktop-file-utils for the menu entry, and
#              man-db, which finds the installed manual pages
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  juce-modules-source
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-format
  xvfb xauth x11-utils
  fonts-dejavu-core
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libxtst-dev libxdamage-dev
  libfreetype-dev libfontconfig1-dev libasound2-dev libjpeg-dev libpng-dev
  libflac-dev libjack-jackd2-dev jackd2
  lv2-dev sordi
  sox libsox-fmt-all
  libsoxr-dev
  liblilv-dev lilv-utils jalv
)
bench_packages=(zam-plugins lsp-plugins-vst dpf-plugins-vst valgrind)
windows_packages=(
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64 libz-mingw-w64-dev
  wine wine64 wine32:i386
  dpkg-dev
  nsis
)

release_packages=(
  dpkg-dev
  help2man
  lintian
  desktop-file-utils
  man-db
)

windows=0
for option in "$@"; do
  case "$option" in
    --bench) packages+=("${bench_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}"); windows=1 ;;
    --release) packages+=("${release_packages[@]}") ;;
    *) echo "setup.sh: unknown option $option (options: --bench, --windows, --release)" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() { $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }

need_update=0
if [ "$windows" -eq 1 ]; then
  # Source entries for the same archives the machine's binary entries use, in a file of our own.
  sources=/etc/apt/sources.list.d/tessary-deb-src.sources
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
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ] && exit 0

apt_get update
# No recommended packages: they would pull in third-party VST headers we must not build against.
[ ${#missing[@]} -eq 0 ] || apt_get install -y --no-install-recommends "${missing[@]}"
