#!/usr/bin/env bash
# Configures and builds the project into a build folder: build.sh [folder] [extra CMake options...]
# TESSARY_TARGETS, when set, names the only targets to build (separated by spaces).
# TESSARY_JOBS, when set, is the number of parallel jobs (default: the number of processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-build}
shift || true
cmake -S "$root" -B "$root/$folder" -DCMAKE_BUILD_TYPE=Release "$@"
# shellcheck disable=SC2086 # the target names are meant to split
cmake --build "$root/$folder" -j "${TESSARY_JOBS:-$(nproc)}" ${TESSARY_TARGETS:+--target $TESSARY_TARGETS}
