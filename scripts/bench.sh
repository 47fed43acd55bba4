#!/usr/bin/env bash
# Sets up, builds the benchmarks and runs them: bench.sh [Google Benchmark options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build-bench -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=ON
"$root/build-bench/bench/tessary_bench" "$@"
