#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle files against the installed LV2 schemas (lv2_validate). Fails on
# every error but the four the framework's LV2 client writes whatever the settings:
#   doap:maintainer and doap:release on the plug-in, which this version of the LV2 schemas does not
#     declare a doap:Project;
#   ui:noUserResize listed as extension data and opts:interface as an optional feature of the editor,
#     where each belongs to the other kind.
# Then checks that the plug-in is of the class hosts file it under: lv2:DelayPlugin.
# Usage: lv2_validate.sh BUNDLE
set -euo pipefail
bundle=$1
report=$(lv2_validate "$bundle"/*.ttl 2>&1) || true
echo "$report" | grep -v "^Skipping file" || true

known='http://usefulinc.com/ns/doap#maintainer|http://usefulinc.com/ns/doap#release|http://lv2plug.in/ns/lv2core#extensionData http://lv2plug.in/ns/extensions/ui#noUserResize|http://lv2plug.in/ns/lv2core#optionalFeature http://lv2plug.in/ns/ext/options#interface'
# Each error is its message, then subject, predicate and object on lines of their own.
unexpected=$(echo "$report" | awk '
    /^error:/ { reading = 1; line = 0; next }
    reading && NF { line++; value[line] = $1
              if (line == 3) { key = value[2] " " value[3]; keys[++n] = key; reading = 0 } }
    END { for (i = 1; i <= n; i++) print keys[i] }' |
    grep -Ev "^($known)" || true)
if [ -n "$unexpected" ]; then
    echo "unexpected errors (predicate and object):" >&2
    echo "$unexpected" >&2
    exit 1
fi
if echo "$report" | grep -q "^warning"; then
    echo "warnings found" >&2
    exit 1
fi
echo "only the four known errors of the framework's client"

# The bundle's statements as N-Triples, one a line with full URIs, whichever file of the bundle holds them.
triples=$(for file in "$bundle"/*.ttl; do sordi "$file" "file://$(realpath "$file")"; done)
type='<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>'
plugins=$(echo "$triples" |
    awk -v type="$type" '$2 == type && $3 == "<http://lv2plug.in/ns/lv2core#Plugin>" { print $1 }' | sort -u)
if [ -z "$plugins" ] || [ "$(echo "$plugins" | wc -l)" -ne 1 ]; then
    echo "not one plug-in in the bundle: ${plugins:-none}" >&2
    exit 1
fi
if ! echo "$triples" | grep -qxF "$plugins $type <http://lv2plug.in/ns/lv2core#DelayPlugin> ."; then
    echo "$plugins is not an lv2:DelayPlugin: hosts do not file it under Delay" >&2
    exit 1
fi
echo "$plugins is an lv2:DelayPlugin"
