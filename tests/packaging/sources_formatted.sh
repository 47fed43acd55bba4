#!/usr/bin/env bash
# Every C++ source of the project is formatted as the committed .clang-format says: clang-format would
# change nothing. The files are the checkout's own (git ls-files); without git, outside a checkout or in one
# that holds none of them, the .cpp and .h files under the source folder, build folders left out.
# Usage: sources_formatted.sh CLANG_FORMAT SOURCE_DIR
set -uo pipefail
clang_format=$1
source_dir=$(cd "$2" && pwd) || exit 1
if ! command -v "$clang_format" >/dev/null 2>&1; then
    echo "no clang-format at $clang_format" >&2
    exit 1
fi
if [ ! -f "$source_dir/.clang-format" ]; then
    echo "no .clang-format in $source_dir" >&2
    exit 1
fi

files=()
if command -v git >/dev/null 2>&1 && git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    while IFS= read -r -d '' file; do
        # A file deleted but not yet committed is no source any more.
        [ -f "$source_dir/$file" ] && files+=("$file")
    done < <(git -C "$source_dir" ls-files -z -- '*.cpp' '*.h')
fi
if [ ${#files[@]} -eq 0 ]; then
    # A build folder is one CMake configured (its CMakeCache.txt), wherever it is and whatever its name.
    while IFS= read -r -d '' file; do
        files+=("${file#"$source_dir"/}")
    done < <(find "$source_dir" \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune \
        -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "no C++ sources found under $source_dir" >&2
    exit 1
fi

unformatted=()
for file in "${files[@]}"; do
    (cd "$source_dir" && "$clang_format" --style=file --dry-run -Werror "$file" >/dev/null 2>&1) ||
        unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted as .clang-format says ($("$clang_format" --version)):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "format them with: clang-format -i FILE..." >&2
    exit 1
fi
echo "formatted: ${#files[@]} files"
