#!/usr/bin/env bash
# Installs the plug-in where Linux hosts look, or removes exactly what earlier installs put there
# (install.sh --help). The list of installed files and of the folders the installs created is kept in
# DIR/.local/share/tessary, so an uninstall needs no build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    cat <<'EOM'
Usage: install.sh [--prefix DIR] [--build FOLDER] [--no-build]
       install.sh --uninstall [--prefix DIR]
Builds the build tree FOLDER (default: build, configured first when it is not there yet) unless --no-build
is given, then installs under DIR, the home folder unless given: the VST2 module into DIR/.vst, the VST3
bundle into DIR/.vst3, the LV2 bundle into DIR/.lv2, and the standalone program tessary and tessary-render
into DIR/.local/bin. --uninstall removes what the installs under DIR put there, and the folders they
created when nothing else is left in them.
EOM
}

fail() {
    echo "install.sh: $1" >&2
    exit "${2:-1}"
}

prefix=$HOME
folder=build
uninstall=0
build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --prefix | --build)
            case "${2:-}" in "" | -*) fail "$1 needs a folder" 2 ;; esac
            if [ "$1" = --prefix ]; then prefix=$2; else folder=$2; fi
            shift 2
            ;;
        --uninstall) uninstall=1; shift ;;
        --no-build) build=0; shift ;;
        -h | --help) usage; exit 0 ;;
        *) fail "unknown argument $1 (install.sh --help lists the options)" 2 ;;
    esac
done
prefix=$(realpath -m -- "$prefix")
record_folder=$prefix/.local/share/tessary
record=$record_folder/installed-files
created_record=$record_folder/created-folders

# The folders an install may create, parents first.
folders=("$prefix" "$prefix/.vst" "$prefix/.vst3" "$prefix/.lv2" "$prefix/.local" "$prefix/.local/bin"
         "$prefix/.local/share" "$record_folder")

if [ "$uninstall" -eq 1 ]; then
    [ -f "$record" ] || fail "nothing of Tessary's is installed under $prefix"
    # Files first, then the bundles' folders, then the folders the installs created, deepest first and only
    # when empty: whatever else they hold stays.
    while IFS= read -r file || [ -n "$file" ]; do
        rm -f "$file"
    done < "$record"
    created=()
    [ -f "$created_record" ] && mapfile -t created < "$created_record"
    rm -f "$record" "$created_record"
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

case "$folder" in /*) tree=$folder ;; *) tree=$root/$folder ;; esac
if [ "$build" -eq 1 ]; then
    if [ ! -f "$tree/CMakeCache.txt" ]; then
        bash "$root/scripts/setup.sh"
        bash "$root/scripts/build.sh" "$folder" -DTESSARY_BUILD_TESTS=OFF
    else
        cmake --build "$tree" -j "${TESSARY_JOBS:-$(nproc)}"
    fi
elif [ ! -f "$tree/cmake_install.cmake" ]; then
    fail "no build tree in $tree (leave out --no-build to build one there, or give it with --build FOLDER)"
fi

created=()
for dir in "${folders[@]}"; do
    [ -d "$dir" ] || created+=("$dir")
done
mkdir -p "$record_folder"
# The record is what the installs report, not the build tree's manifest, which the next install anywhere
# overwrites. An install over an earlier one adds to its record, which already names the folders that one
# created; an install that stops part way is recorded too, so the uninstall can take back what it did.
log=$record_folder/install.log
installed=1
cmake --install "$tree" --prefix "$prefix" | tee "$log" || installed=0
{
    if [ -f "$record" ]; then cat "$record"; fi
    sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$log" | while IFS= read -r path; do
        [ -d "$path" ] || echo "$path"
    done
} | sort -u > "$record.new"
mv "$record.new" "$record"
rm "$log"
{
    if [ -f "$created_record" ]; then cat "$created_record"; fi
    printf '%s\n' "${created[@]}"
} | awk 'NF && !seen[$0]++' > "$created_record.new"
mv "$created_record.new" "$created_record"
if [ "$installed" -eq 0 ]; then
    fail "the install into $prefix stopped part way; install.sh --uninstall --prefix $prefix removes what it put there"
fi

echo "installed Tessary under $prefix:"
echo "  VST2        $prefix/.vst/Tessary.so"
echo "  VST3        $prefix/.vst3/Tessary.vst3"
echo "  LV2         $prefix/.lv2/Tessary.lv2"
echo "  standalone  $prefix/.local/bin/tessary"
echo "  renderer    $prefix/.local/bin/tessary-render"
bin=$prefix/.local/bin
on_path=0
IFS=: read -ra search <<< "$PATH"
for entry in "${search[@]}"; do
    if [ -n "$entry" ] && [ "$(realpath -m -- "$entry")" = "$bin" ]; then on_path=1; fi
done
if [ "$on_path" -eq 0 ]; then
    echo
    echo "$bin is not on PATH, so the shell does not find tessary and tessary-render by name."
    if [ "$prefix" = "$(realpath -m -- "$HOME")" ]; then
        echo "Debian's default ~/.profile adds it at the next login; otherwise add this line to ~/.profile:"
    else
        echo "To run them by name, add this line to ~/.profile:"
    fi
    echo "  export PATH=\"$bin:\$PATH\""
fi
