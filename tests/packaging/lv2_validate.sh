#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle files against the installed LV2 schemas (lv2_validate): no error and no
# warning. Then checks that the bundle holds the stereo and the mono plug-in, each of the class hosts file it
# under, lv2:DelayPlugin.
# Usage: lv2_validate.sh BUNDLE PLUGIN_URI
set -euo pipefail
bundle=$1
uri=$2
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || { echo "$report" | grep -v "^Skipping file" >&2; exit 1; }
echo "$report" | grep -v "^Skipping file" || true
if echo "$report" | grep -q "^\(error\|warning\)"; then
    echo "errors or warnings found" >&2
    exit 1
fi
if ! echo "$report" | grep -q "^Found 0 errors"; then
    echo "lv2_validate did not report a clean bundle" >&2
    exit 1
fi

# The bundle's statements as N-Triples, one a line with full URIs, whichever file of the bundle holds them.
triples=$(for file in "$bundle"/*.ttl; do sordi "$file" "file://$(realpath "$file")"; done)
type='<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>'
plugins=$(echo "$triples" |
    awk -v type="$type" '$2 == type && $3 == "<http://lv2plug.in/ns/lv2core#Plugin>" { print $1 }' | sort -u)
expected=$(printf '<%s>\n<%s/mono>\n' "$uri" "$uri" | sort)
if [ "$plugins" != "$expected" ]; then
    echo "the bundle's plug-ins are not the stereo and the mono one: ${plugins:-none}" >&2
    exit 1
fi
for plugin in $plugins; do
    if ! echo "$triples" | grep -qxF "$plugin $type <http://lv2plug.in/ns/lv2core#DelayPlugin> ."; then
        echo "$plugin is not an lv2:DelayPlugin: hosts do not file it under Delay" >&2
        exit 1
    fi
    echo "$plugin is an lv2:DelayPlugin"
done
