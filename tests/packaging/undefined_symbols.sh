#!/usr/bin/env bash
# Every built binary and bundle resolves all its symbols and libraries: `ldd -r` reports nothing undefined
# and nothing not found (a codec the framework refers to but nothing links would show here).
# Usage: undefined_symbols.sh FILE...
set -uo pipefail
failed=0
for file in "$@"; do
    if [ ! -f "$file" ]; then
        echo "missing: $file" >&2
        failed=1
        continue
    fi
    problems=$(ldd -r "$file" 2>&1 | grep -E "undefined symbol|not found|not a dynamic executable")
    if [ -n "$problems" ]; then
        echo "$file:" >&2
        echo "$problems" >&2
        failed=1
    else
        echo "ok: $file"
    fi
done
exit $failed
