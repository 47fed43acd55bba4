#!/usr/bin/env bash
# Configures and builds the project into a build folder: build.sh [folder] [extra CMake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-build}
shift || true
cmake -S "$root" -B "$root/$folder" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$root/$folder" -j "$(nproc)"
