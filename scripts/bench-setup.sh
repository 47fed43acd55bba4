#!/usr/bin/env bash
# Installs what only the benchmarks need: the Debian VST2 delays they are compared with, and valgrind for
# instruction counts. Idempotent, like setup.sh.
set -euo pipefail

packages=(zam-plugins lsp-plugins-vst dpf-plugins-vst valgrind)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
# No recommended packages: the peers are loaded as binaries only, nothing of theirs is built against.
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
