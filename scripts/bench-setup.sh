#!/usr/bin/env bash
# Installs what the benchmarks need on top of the main set-up: the Debian VST2 delays they are compared
# with (loaded only as binaries, through the VST2 interface), and valgrind for instruction counts.
set -euo pipefail
bash "$(dirname "$0")/setup.sh" zam-plugins lsp-plugins-vst dpf-plugins-vst valgrind
