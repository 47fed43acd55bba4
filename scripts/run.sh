#!/usr/bin/env bash
# Sets up a fresh machine, builds the plug-in and loads it as a host does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build -DTESSARY_BUILD_TESTS=OFF
"$root/build/tessary-host" "$root/build/vst2/Tessary.so" "$root/build/tessary-render.wav"
