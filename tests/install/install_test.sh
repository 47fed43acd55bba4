#!/usr/bin/env bash
# Installs into a temporary prefix that already holds other plug-ins and programs, checks that every format
# is where hosts look and that the installed renderer finds the installed module, then uninstalls and
# checks that the prefix is exactly as it was.
# Usage: install_test.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

mkdir -p "$prefix/.vst" "$prefix/.local/bin" "$prefix/.lv2/Other.lv2"
echo other > "$prefix/.vst/Other.so"
echo other > "$prefix/.local/bin/other-program"
echo other > "$prefix/.lv2/Other.lv2/manifest.ttl"
before=$(cd "$prefix" && find . -printf '%p %s\n' | sort)

bash "$root/scripts/install.sh" --prefix "$prefix" --build "$build" --no-build > /dev/null
for installed in .vst/Tessary.so .vst3/Tessary.vst3/Contents/x86_64-linux/Tessary.so \
                 .lv2/Tessary.lv2/manifest.ttl .lv2/Tessary.lv2/dsp.ttl .lv2/Tessary.lv2/libTessary.so \
                 .local/bin/tessary .local/bin/tessary-render; do
    [ -f "$prefix/$installed" ] || { echo "not installed: $installed" >&2; exit 1; }
done
[ -x "$prefix/.local/bin/tessary" ] && [ -x "$prefix/.local/bin/tessary-render" ]
# The installed renderer loads the installed module: without it, it finds none.
"$prefix/.local/bin/tessary-render" --list | grep -q delaystereo
mv "$prefix/.vst/Tessary.so" "$prefix/Tessary.so.aside"
if "$prefix/.local/bin/tessary-render" --list 2> "$prefix/errors"; then
    echo "the installed renderer loaded a module from elsewhere" >&2
    exit 1
fi
grep -q "no Tessary module beside this program" "$prefix/errors"
rm "$prefix/errors"
mv "$prefix/Tessary.so.aside" "$prefix/.vst/Tessary.so"

bash "$root/scripts/install.sh" --uninstall --prefix "$prefix" > /dev/null
after=$(cd "$prefix" && find . -printf '%p %s\n' | sort)
if [ "$before" != "$after" ]; then
    echo "the prefix differs after uninstalling:" >&2
    diff <(echo "$before") <(echo "$after") >&2
    exit 1
fi
echo "installed and removed exactly"
