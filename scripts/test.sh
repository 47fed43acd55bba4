#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs the whole test suite.
#   test.sh             release build in build/, with the benchmarks built (scripts/bench.sh runs them)
#   test.sh --sanitize  AddressSanitizer and UndefinedBehaviorSanitizer build in build-sanitize/
#   test.sh --thread    ThreadSanitizer build in build-thread/ of the tests whose threads meet in the plug-in:
#                       audio, parameters, chunks and the editor at once (ctest label "threads")
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# The suite is asked for explicitly: a folder that scripts/run.sh or scripts/install.sh configured holds
# TESSARY_BUILD_TESTS=OFF in its cache.
selection=()
if [ "${1:-}" = "--sanitize" ]; then
    folder=build-sanitize
    bash "$root/scripts/build.sh" "$folder" -DTESSARY_BUILD_TESTS=ON -DTESSARY_SANITIZE=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS="suppressions=$root/tests/LeakSanitizer.supp:print_suppressions=0"
elif [ "${1:-}" = "--thread" ]; then
    folder=build-thread
    TESSARY_TARGETS="dsp_tests binding_tests editor_window_tests stress_tests" \
        bash "$root/scripts/build.sh" "$folder" -DTESSARY_BUILD_TESTS=ON -DTESSARY_SANITIZE_THREAD=ON
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/ThreadSanitizer.supp"
    selection=(-L threads)
else
    folder=build
    # The benchmarks are built so that they keep building; running them measures, it tests nothing.
    bash "$root/scripts/build.sh" "$folder" -DTESSARY_BUILD_TESTS=ON -DTESSARY_BUILD_BENCH=ON
fi
cd "$root/$folder"
# A run that finds no tests has tested nothing: it fails.
ctest --output-on-failure --no-tests=error -j "${TESSARY_JOBS:-$(nproc)}" "${selection[@]}"
