#!/usr/bin/env bash
# Sets up, builds the benchmarks and runs them: bench.sh [Google Benchmark options...]
# First counts the instructions per stereo frame under callgrind (repeatable on a busy machine), then
# measures the renderer's peak memory and time on files of 10 minutes and an hour (about 6 GB of temporary
# files in TMPDIR), then times the benchmarks, whose last lines are the table of goals from that one run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --bench
bash "$root/scripts/build.sh" build-bench -DTESSARY_BUILD_TESTS=OFF -DTESSARY_BUILD_BENCH=ON
# The framework inside a module looks for an X display (":0.0" when none is set); pointing it at one that
# cannot exist keeps the run away from whatever server another program has open there.
export DISPLAY=${DISPLAY:-:65535}

count="$root/build-bench/bench/tessary_instruction_count"
instructions() { # flow, block size, frames
  local collected
  collected=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*renderBlocks*' \
    "$count" "$1" "$2" $(($3 / $2)) 2>&1 | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  echo $((collected / $3))
}
echo "callgrind instructions per stereo frame (renderBlocks only)"
for size in 32 512 4096; do
  for flow in reference engine; do
    echo "  $flow at $size: $(instructions "$flow" "$size" 65536)"
  done
done
# Ten seconds at 44.1 kHz, as the timed tail. Valgrind does not flush denormals to zero as the processor has
# the CPU do, so there the tail's decay runs through denormal memories a real run never holds.
for size in 32 512; do
  for flow in ringing tail; do
    echo "  $flow echoes at $size: $(instructions "$flow" "$size" 440832)"
  done
done
echo
"$root/build-bench/bench/tessary_render_memory"
echo
"$root/build-bench/bench/tessary_bench" "$@"
