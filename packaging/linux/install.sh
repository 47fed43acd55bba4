#!/usr/bin/env bash
# Installs Tessary from this folder where Linux hosts and desktops look, or removes exactly what an earlier
# install put there (install.sh --help).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
    cat <<'EOM'
Usage: install.sh [--system [--prefix DIR]] [--uninstall]
Without options, installs Tessary for you alone, in your home folder: the VST2 module into ~/.vst, the VST3
bundle into ~/.vst3, the LV2 bundle into ~/.lv2, the programs tessary and tessary-render into ~/.local/bin,
and their manual pages, menu entry and icon into ~/.local/share.
  --system      installs for every user of the computer, under /usr/local (run it as root, e.g. with sudo):
                lib/vst, lib/vst3, lib/lv2, bin and share there
  --prefix DIR  with --system: under DIR instead of /usr/local
  --uninstall   removes what the install put there, and the folders it made when nothing else is in them;
                give it the same --system and --prefix as the install
  -h, --help    prints this text
EOM
}

fail() {
    echo "install.sh: $1" >&2
    exit "${2:-1}"
}

system=0
prefix=/usr/local
prefix_given=0
uninstall=0
while [ $# -gt 0 ]; do
    case "$1" in
        --system) system=1; shift ;;
        --prefix)
            case "${2:-}" in "" | -*) fail "--prefix needs a folder" 2 ;; esac
            prefix=$2; prefix_given=1; shift 2
            ;;
        --uninstall) uninstall=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) fail "unknown argument $1 (install.sh --help lists the options)" 2 ;;
    esac
done
[ "$prefix_given" -eq 0 ] || [ "$system" -eq 1 ] || fail "--prefix goes with --system" 2

# Where each folder of this package goes.
if [ "$system" -eq 1 ]; then
    prefix=$(realpath -m -- "$prefix")
    vst=$prefix/lib/vst vst3=$prefix/lib/vst3 lv2=$prefix/lib/lv2 bin=$prefix/bin share=$prefix/share
else
    [ -n "${HOME:-}" ] || fail "HOME is not set"
    home=$(realpath -m -- "$HOME")
    vst=$home/.vst vst3=$home/.vst3 lv2=$home/.lv2 bin=$home/.local/bin share=$home/.local/share
fi
record_folder=$share/tessary
record=$record_folder/installed-files
created_record=$record_folder/created-folders

if [ "$uninstall" -eq 1 ]; then
    [ -f "$record" ] || fail "nothing of Tessary's is installed in $share"
    # The files, then the folders the installs made, deepest first and only when empty: whatever else they
    # hold stays.
    while IFS= read -r file || [ -n "$file" ]; do
        rm -f -- "$file"
    done < "$record"
    created=()
    [ -f "$created_record" ] && mapfile -t created < "$created_record"
    rm -f -- "$record" "$created_record"
    rmdir -- "$record_folder" 2>/dev/null || true
    for ((i = ${#created[@]} - 1; i >= 0; i--)); do
        rmdir -- "${created[i]}" 2>/dev/null || true
    done
    echo "removed Tessary from $share and the plug-in folders beside it"
    exit 0
fi

[ -f "$here/lib/vst/Tessary.so" ] || fail "run the install.sh of the unpacked tessary folder"

created=()
# Makes a folder and the parents it lacks, noting each one made, parents first.
make_folder() {
    local folder=$1 missing=()
    while [ ! -d "$folder" ]; do
        missing=("$folder" "${missing[@]}")
        folder=$(dirname -- "$folder")
    done
    for folder in "${missing[@]}"; do
        mkdir -- "$folder" || fail "cannot make $folder (--system needs root: sudo bash install.sh --system)"
        created+=("$folder")
    done
}
installed=()
# Copies one file or bundle (a folder, copied whole) from here to its destination folder.
put() {
    local source=$here/$1 destination=$2 file
    if [ -d "$source" ]; then
        local bundle
        bundle=$destination/$(basename -- "$source")
        make_folder "$bundle"
        while IFS= read -r file; do
            case "$file" in */*) make_folder "$bundle/${file%/*}" ;; esac
            put_file "$source/$file" "$bundle/$file"
        done < <(cd "$source" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    else
        make_folder "$destination"
        put_file "$source" "$destination/$(basename -- "$source")"
    fi
}
put_file() {
    install -m "$(stat -c %a -- "$1")" -- "$1" "$2" ||
        fail "cannot write $2 (--system needs root: sudo bash install.sh --system)"
    installed+=("$2")
}

# The record is kept from the start, so an install that stops part way can be taken back too.
make_folder "$record_folder"
write_record() {
    {
        if [ -f "$record" ]; then cat -- "$record"; fi
        if [ ${#installed[@]} -gt 0 ]; then printf '%s\n' "${installed[@]}"; fi
    } | LC_ALL=C sort -u > "$record.new"
    mv -- "$record.new" "$record"
    {
        if [ -f "$created_record" ]; then cat -- "$created_record"; fi
        if [ ${#created[@]} -gt 0 ]; then printf '%s\n' "${created[@]}"; fi
    } | awk 'NF && !seen[$0]++' > "$created_record.new"
    mv -- "$created_record.new" "$created_record"
}
trap write_record EXIT

put lib/vst/Tessary.so "$vst"
put lib/vst3/Tessary.vst3 "$vst3"
put lib/lv2/Tessary.lv2 "$lv2"
put bin/tessary "$bin"
put bin/tessary-render "$bin"
put share/man/man1/tessary.1.gz "$share/man/man1"
put share/man/man1/tessary-render.1.gz "$share/man/man1"
put share/icons/hicolor/scalable/apps/tessary.svg "$share/icons/hicolor/scalable/apps"
put share/doc/tessary/copyright "$share/doc/tessary"
put share/doc/tessary/changelog.gz "$share/doc/tessary"
# The menu entry starts the program where it was installed, whether or not that folder is on PATH.
make_folder "$share/applications"
sed "s|^Exec=tessary$|Exec=$bin/tessary|" "$here/share/applications/tessary.desktop" > "$share/applications/tessary.desktop"
installed+=("$share/applications/tessary.desktop")

echo "installed Tessary:"
echo "  VST2        $vst/Tessary.so"
echo "  VST3        $vst3/Tessary.vst3"
echo "  LV2         $lv2/Tessary.lv2"
echo "  standalone  $bin/tessary"
echo "  renderer    $bin/tessary-render"
uninstall_command="bash install.sh"
[ "$system" -eq 0 ] || uninstall_command+=" --system"
[ "$prefix_given" -eq 0 ] || uninstall_command+=" --prefix $prefix"
echo "To remove it: $uninstall_command --uninstall"
case ":$PATH:" in
    *":$bin:"*) ;;
    *)
        echo
        echo "$bin is not on PATH, so the shell does not find tessary and tessary-render by name."
        echo "To run them by name, add this line to ~/.profile:"
        echo "  export PATH=\"$bin:\$PATH\""
        ;;
esac
