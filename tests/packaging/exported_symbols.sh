#!/usr/bin/env bash
# Every plug-in binary exports its entry points and nothing else: no symbol of the framework, of the libraries
# it carries inside (the LV2 hosting's lilv, serd, sord, zix, sratom) or of the C++ library's templates, which
# a host's own copies would meet. A program exports nothing of its own: what a program's linking leaves in its
# symbol table of a shared library it loads (copies of the library's data such as stderr, the C++ library's
# templates) is that library's symbol, which the program's copy stands in for.
# Usage: exported_symbols.sh FILE=SYMBOL,SYMBOL... ...   (FILE= for a binary that exports nothing)
set -uo pipefail

# The defined dynamic symbols of the files given, without their versions, one a line.
defined() {
    nm -D --defined-only "$@" 2>/dev/null | awk 'NF >= 3 { sub(/@.*/, "", $NF); print $NF }' | sort -u
}

failed=0
for argument in "$@"; do
    file=${argument%%=*}
    expected=$(tr ',' '\n' <<<"${argument#*=}" | sed '/^$/d' | sort)
    if [ ! -f "$file" ]; then
        echo "missing: $file" >&2
        failed=1
        continue
    fi
    exported=$(defined "$file")
    if readelf -l "$file" | grep -q INTERP; then
        libraries=$(ldd "$file" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
        # shellcheck disable=SC2086 # one library path a word
        exported=$(comm -23 <(echo "$exported") <(defined $libraries))
    fi
    extra=$(comm -23 <(echo "$exported") <(echo "$expected") | sed '/^$/d')
    absent=$(comm -13 <(echo "$exported") <(echo "$expected") | sed '/^$/d')
    if [ -n "$extra$absent" ]; then
        [ -z "$extra" ] || {
            echo "$file exports $(wc -l <<<"$extra") symbols beyond its entry points, such as:"
            head -5 <<<"$extra" | sed 's/^/  /'
        } >&2
        [ -z "$absent" ] || echo "$file does not export:" $absent >&2
        failed=1
    else
        echo "ok: $file (${argument#*=})"
    fi
done
exit $failed
