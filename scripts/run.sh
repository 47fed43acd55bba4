#!/usr/bin/env bash
# Sets up a fresh machine, builds every format, loads the VST2 module as a host does, and renders the demo
# phrase through it into a WAV file and a picture in the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build -DTESSARY_BUILD_TESTS=OFF
"$root/build/tessary-host" "$root/build/vst2/Tessary.so" "$root/build/click.wav"
echo
"$root/build/tessary-render" --force --output "$root/build/demo.wav" --plot "$root/build/demo.png" --impulse
cat <<EOM

The demo phrase through the VST2 module at the default settings:
  audio    $root/build/demo.wav
  picture  $root/build/demo.png  (input, output and the echoes of a single click)
The formats, ready to install with scripts/install.sh:
  VST2        $root/build/vst2/Tessary.so
  VST3        $root/build/VST3/Tessary.vst3
  LV2         $root/build/LV2/Tessary.lv2
  standalone  $root/build/Standalone/tessary
EOM
