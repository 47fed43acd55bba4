#!/usr/bin/env bash
# Sets up, builds the benchmarks and runs them: bench.sh [Google Benchmark options...]
# Then counts the instructions per stereo frame of the block engine and of the per-sample flow under
# callgrind, and measures the renderer's peak memory and time on files of 10 minutes and an hour (about 6 GB
# of temporary files in TMPDIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --bench
bash "$root/scripts/build.sh" build-bench -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=ON
# The framework inside a module looks for an X display (":0.0" when none is set); pointing it at one that
# cannot exist keeps the run away from whatever server another program has open there.
export DISPLAY=${DISPLAY:-:65535}
"$root/build-bench/bench/tessary_bench" "$@"

echo
echo "callgrind instructions per stereo frame (renderBlocks only)"
count="$root/build-bench/bench/tessary_instruction_count"
for size in 32 512 4096; do
  blocks=$((65536 / size))
  for flow in reference engine; do
    instructions=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*renderBlocks*' \
      "$count" "$flow" "$size" "$blocks" 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    echo "  $flow at $size: $((instructions / 65536))"
  done
done

echo
"$root/build-bench/bench/tessary_render_memory"
