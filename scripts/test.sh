#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
#   test.sh             release build in build/
#   test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
if [ "${1:-}" = "--sanitize" ]; then
    folder=build-sanitize
    bash "$root/scripts/build.sh" "$folder" -DTESSARY_SANITIZE=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
    folder=build
    bash "$root/scripts/build.sh" "$folder"
fi
cd "$root/$folder"
ctest --output-on-failure -j "$(nproc)"
