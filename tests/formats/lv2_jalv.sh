#!/usr/bin/env bash
# The LV2 bundle in jalv, LV2's reference host, with a private JACK server on the dummy back end and the bundle
# alone on LV2_PATH (where lv2ls finds its two plug-ins).
#   console: jalv's console (commands on stdin) lists the eleven controls by their symbols at their defaults,
#            sets one by "SYMBOL = VALUE", and takes another from the command line (-c).
#   window:  jalv.gtk3 on a private Xvfb shows the editor, our own X window at the panel's size, embedded in
#            its window.
# Usage: lv2_jalv.sh console|window BUNDLE_FOLDER PLUGIN_URI
set -euo pipefail
mode=$1
bundle=$2
uri=$3
server="tessary-lv2-$$"
scratch=$(mktemp -d)
# LV2_PATH names folders of bundles: one that holds ours alone.
mkdir "$scratch/lv2"
ln -s "$(realpath "$bundle")" "$scratch/lv2/$(basename "$bundle")"
export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1 LV2_PATH=$scratch/lv2 HOME=$scratch

jackd --no-realtime --sync --timeout 2000 -n "$server" -d dummy -r 48000 -p 256 >"$scratch/jackd.log" 2>&1 &
jackd=$!
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    kill "$jackd" 2>/dev/null || true
    wait "$jackd" 2>/dev/null || true
    rm -f /dev/shm/jack_sem.*_"$server"_* 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $1" >&2; echo "--- jalv printed:" >&2; cat "$scratch/console" >&2 2>/dev/null; exit 1; }
: >"$scratch/console"
jack_wait -s "$server" -w -t 10 >/dev/null 2>&1 || { cat "$scratch/jackd.log" >&2; echo "no JACK server" >&2; exit 1; }

# What lilv's own listing finds on that path: the two plug-ins.
[ "$(lv2ls | sort)" = "$(printf '%s\n%s/mono\n' "$uri" "$uri")" ] || fail "lv2ls lists $(lv2ls | tr '\n' ' ')"

if [ "$mode" = window ]; then
    # Never display 0 or another low number: a test without a display of its own falls back to :0, and the
    # framework ends a process whose server goes away. Xvfb names the display only once it has taken it.
    for attempt in $(seq 0 63); do
        number=$((100 + ($$ + attempt) % 800))
        exec 3>"$scratch/display"
        Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
        xvfb=$!
        exec 3>&-
        for _ in $(seq 100); do [ -s "$scratch/display" ] || ! kill -0 "$xvfb" 2>/dev/null && break; sleep 0.1; done
        [ -s "$scratch/display" ] && break
    done
    [ -s "$scratch/display" ] || fail "no free display for Xvfb"
    export DISPLAY=":$(cat "$scratch/display")"
    timeout 60 jalv.gtk3 "$uri" >"$scratch/console" 2>&1 &
    jalv=$!
    # jalv's socket at the panel's size, and directly inside it a window of another X client: the editor.
    embedded=""
    for _ in $(seq 200); do
        embedded=$(xwininfo -root -tree 2>/dev/null | awk '
            / "jalv.gtk3": \("jalv.gtk3" "Jalv.gtk3"\)  680x450\+/ { socket = $1; next }
            socket && $1 ~ /^0x/ { if ($0 ~ / 680x450\+0\+0 /) { print $1; exit } socket = "" }' || true)
        [ -n "$embedded" ] && break
        sleep 0.1
    done
    tree=$(xwininfo -root -tree 2>/dev/null || true)
    kill "$jalv" 2>/dev/null || true
    wait "$jalv" 2>/dev/null || true
    [ -n "$embedded" ] || { echo "$tree" >&2; fail "no window of the panel's size inside jalv.gtk3's"; }
    socket=$(echo "$tree" | awk '/ "jalv.gtk3": \("jalv.gtk3" "Jalv.gtk3"\)  680x450\+/ { print $1; exit }')
    # X clients own resource ids in blocks of 2^21.
    [ $((embedded >> 21)) -ne $((socket >> 21)) ] || fail "the window inside jalv's is jalv's own"
    echo "jalv.gtk3 embeds the editor ($embedded, 680x450) in its window ($socket)"
    exit 0
fi

# The console reads a command a line; the pause lets each answer come before the next, and jalv stays until
# its input ends.
{ sleep 1; echo controls; sleep 0.5; echo "ldelay = 0.3"; sleep 0.5; echo controls; sleep 0.5; } |
    timeout 30 jalv -c mix=0.25 "$uri" >"$scratch/console" 2>&1 || true
cat "$scratch/console"

defaults="ldelay=0.500000 lfeedback=0.500000 lfilter=0.400000 lpanorama=0.000000 rdelay=0.500000
rfeedback=0.500000 rfilter=0.400000 rpanorama=1.000000 output=0.500000 mix=0.250000 delaystereo=1.000000"
listings=$(grep -c "^\(> \)\?delaystereo = " "$scratch/console" || true)
[ "$listings" -ge 2 ] || fail "the console did not list the controls twice"
first=$(awk '/^(> )?ldelay = /{n++} n==1' "$scratch/console" | head -11)
for pair in $defaults; do
    symbol=${pair%%=*}
    value=${pair#*=}
    grep -qxE "(> )?$symbol = $value" <<<"$first" || fail "first listing: no $symbol = $value"
done
[ "$(grep -cE '^(> )?[a-z]+ = [0-9.]+$' <<<"$first")" -eq 11 ] || fail "the first listing is not eleven controls"
grep -qxE "(> )?ldelay = 0.300000" <(awk '/^(> )?delaystereo = /{n++} n>=1' "$scratch/console") ||
    fail "ldelay = 0.3 did not set the control"
grep -q "no control named" "$scratch/console" && fail "a control was not found by its symbol"
echo "jalv lists, sets and takes the eleven controls"
