#!/usr/bin/env bash
# Installs the plug-in where Linux hosts look, or removes exactly what an earlier install put there.
#   install.sh [--prefix DIR] [--build FOLDER] [--no-build]  builds (unless told not to), then installs
#   install.sh --uninstall [--prefix DIR]                    removes what the install under DIR put there
# DIR is the home folder unless given: the VST2 module goes to DIR/.vst, the VST3 bundle to DIR/.vst3, the
# LV2 bundle to DIR/.lv2, and the standalone program `tessary` and `tessary-render` to DIR/.local/bin. The
# list of installed files is kept in DIR/.local/share/tessary, so an uninstall needs no build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$HOME
folder=build
uninstall=0
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix) prefix=$2; shift 2 ;;
        --build) folder=$2; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        --no-build) build=0; shift ;;
        *) echo "install.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
prefix=$(realpath -m "$prefix")
record_folder=$prefix/.local/share/tessary
record=$record_folder/installed-files

# The folders an install may create, parents first.
folders=("$prefix" "$prefix/.vst" "$prefix/.vst3" "$prefix/.lv2" "$prefix/.local" "$prefix/.local/bin"
         "$prefix/.local/share" "$record_folder")

if [ "$uninstall" -eq 1 ]; then
    if [ ! -f "$record" ]; then
        echo "install.sh: nothing of Tessary's is installed under $prefix" >&2
        exit 1
    fi
    # Files first, then the bundles' folders, then the folders the install created, deepest first and only
    # when empty: whatever else they hold stays.
    while IFS= read -r file || [ -n "$file" ]; do
        rm -f "$file"
    done < "$record"
    created=()
    [ -f "$record_folder/created-folders" ] && mapfile -t created < "$record_folder/created-folders"
    rm -f "$record" "$record_folder/created-folders"
    for bundle in "$prefix/.vst3/Tessary.vst3" "$prefix/.lv2/Tessary.lv2"; do
        if [ -d "$bundle" ]; then find "$bundle" -depth -type d -empty -delete; fi
    done
    rmdir "$record_folder" 2>/dev/null || true
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do
        rmdir "${created[i]}" 2>/dev/null || true
    done
    echo "removed Tessary from $prefix"
    exit 0
fi

created=()
for dir in "${folders[@]}"; do
    [ -d "$dir" ] || created+=("$dir")
done

case "$folder" in /*) tree=$folder ;; *) tree=$root/$folder ;; esac
if [ "$build" -eq 1 ]; then
    if [ ! -f "$tree/CMakeCache.txt" ]; then
        bash "$root/scripts/setup.sh"
        bash "$root/scripts/build.sh" "$folder" -DTESSARY_BUILD_TESTS=OFF
    else
        cmake --build "$tree" -j "$(nproc)"
    fi
fi
# The record is what this install reports, not the build tree's manifest, which the next install
# anywhere overwrites.
mkdir -p "$record_folder"
cmake --install "$tree" --prefix "$prefix" | tee "$record.log"
sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$record.log" | while IFS= read -r path; do
    [ -d "$path" ] || echo "$path"
done > "$record"
rm "$record.log"
printf '%s\n' "${created[@]}" | grep -v '^$' > "$record_folder/created-folders" || true
echo "installed Tessary under $prefix:"
echo "  VST2        $prefix/.vst/Tessary.so"
echo "  VST3        $prefix/.vst3/Tessary.vst3"
echo "  LV2         $prefix/.lv2/Tessary.lv2"
echo "  standalone  $prefix/.local/bin/tessary"
echo "  renderer    $prefix/.local/bin/tessary-render"
