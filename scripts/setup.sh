#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the plug-in needs, and the packages
# given as arguments (scripts/bench-setup.sh passes what only the benchmarks need).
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
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# No recommended packages: they would pull in third-party VST headers we must not build against.
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
