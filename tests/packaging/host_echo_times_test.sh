#!/usr/bin/env bash
# tessary-host as scripts/run.sh runs it: its render sends a click into the left channel at 0 ms and one into
# the right at 250 ms through the default settings (500 ms delay on both sides, echoes back into their own
# line), and its summary must name the times a musician hears: each click and every echo of it.
# Usage: host_echo_times_test.sh TESSARY_HOST MODULE
set -euo pipefail
host=$1
module=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$host" "$module" "$scratch/click.wav" > "$scratch/output"
[ -s "$scratch/click.wav" ]
status=0
while read -r channel expected; do
    line=$(grep "^  $channel *:" "$scratch/output" || true)
    times=$(grep -o '[0-9]* ms' <<< "$line" | sed 's/ ms//' | tr '\n' ' ' | sed 's/ $//')
    if [ "$times" != "$expected" ]; then
        echo "$channel: printed at $times ms, expected $expected ms" >&2
        echo "$line" >&2
        status=1
    fi
done <<'TABLE'
left 0 500 1000 1500 2000 2500
right 250 750 1250 1750 2250 2750
TABLE
exit $status
