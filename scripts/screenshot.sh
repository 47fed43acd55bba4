#!/usr/bin/env bash
# Makes docs/editor.png: a screenshot of the editor opened through the built module, embedded in a host's
# window on a private Xvfb, with a tone sweeping through the meters.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-build}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$folder"
"$root/$folder/editor_host" screenshot "$root/docs/editor.png"
