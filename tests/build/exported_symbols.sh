#!/usr/bin/env bash
# Every built binary exports its entry points and nothing else: no symbol of the framework, of the libraries
# it carries inside (the LV2 hosting's lilv, serd, sord, zix, sratom) or of the C++ library's templates, which
# a host's own copies would meet. An executable may hold copies of a shared library's data that its linking
# placed in it (copy relocations, such as stderr): those are the library's, not exports of ours.
# Usage: exported_symbols.sh FILE=SYMBOL,SYMBOL... ...   (FILE= for a binary that exports nothing)
set -uo pipefail
failed=0
for argument in "$@"; do
    file=${argument%%=*}
    expected=$(tr ',' '\n' <<<"${argument#*=}" | sed '/^$/d' | sort)
    if [ ! -f "$file" ]; then
        echo "missing: $file" >&2
        failed=1
        continue
    fi
    copies=$(objdump -R "$file" | awk '$2 == "R_X86_64_COPY" { print $3 }' | sort -u)
    exported=$(nm -D --defined-only "$file" | awk '{ print $NF }' | sort -u | comm -23 - <(echo "$copies") |
        sed '/^$/d')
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
