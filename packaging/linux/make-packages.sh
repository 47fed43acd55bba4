#!/usr/bin/env bash
# Makes the Linux packages from a built tree: make-packages.sh BUILD_FOLDER DIST_FOLDER writes
#   DIST/tessary_<version>_amd64.deb          for Debian and its derivatives, installed into /usr
#   DIST/tessary-<version>-linux-x86_64.tar.gz the same files with an install script, for other distributions
# The version is the project's (CMakeLists.txt, read from the build's cache); the date is that of its entry in
# CHANGELOG.md, which must come first there, so the same tree always gives the same packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/packaging/linux
[ $# -eq 2 ] || { echo "usage: make-packages.sh BUILD_FOLDER DIST_FOLDER" >&2; exit 2; }
build=$(realpath -- "$1")
mkdir -p "$2"
dist=$(realpath -- "$2")
fail() {
    echo "make-packages.sh: $1" >&2
    exit 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ -n "$version" ] || fail "no configured build in $build"
# The first entry of the changelog: "## <version> (<YYYY-MM-DD>)".
read -r logged date < <(sed -n 's/^## \([^ ]*\) (\([0-9-]*\))$/\1 \2/p' "$root/CHANGELOG.md" | head -n 1) || true
[ "${logged:-}" = "$version" ] || fail "CHANGELOG.md's first entry is ${logged:-missing}, the project is $version"
SOURCE_DATE_EPOCH=$(date -u -d "$date" +%s)
export SOURCE_DATE_EPOCH

for built in vst2/Tessary.so VST3/Tessary.vst3 LV2/Tessary.lv2 Standalone/tessary tessary-render; do
    [ -e "$build/$built" ] || fail "$build/$built is not built"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Staged where dpkg-shlibdeps expects a package's files: debian/<package> beside debian/control.
stage=$work/source/debian/tessary
usr=$stage/usr

# The files, laid out under /usr as Debian's hosts and desktops look for them.
install -D -m 644 "$build/vst2/Tessary.so" "$usr/lib/vst/Tessary.so"
mkdir -p "$usr/lib/vst3" "$usr/lib/lv2" "$usr/bin"
cp -R "$build/VST3/Tessary.vst3" "$usr/lib/vst3/"
cp -R "$build/LV2/Tessary.lv2" "$usr/lib/lv2/"
install -m 755 "$build/Standalone/tessary" "$build/tessary-render" "$usr/bin/"
find "$usr/lib" -type f -exec chmod 644 {} +
find "$usr/lib" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment --remove-section=.note {} +
strip --remove-section=.comment --remove-section=.note "$usr/bin/tessary" "$usr/bin/tessary-render"

man=$usr/share/man/man1
mkdir -p "$man"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date/" "$here/tessary.1.in" > "$man/tessary.1"
help2man --no-info --no-discard-stderr --section=1 --version-string="$version" \
    --include="$here/tessary-render.h2m" --output="$man/tessary-render.1" "$build/tessary-render"
gzip -9n "$man/tessary.1" "$man/tessary-render.1"
install -D -m 644 "$here/tessary.desktop" "$usr/share/applications/tessary.desktop"
install -D -m 644 "$here/tessary.svg" "$usr/share/icons/hicolor/scalable/apps/tessary.svg"

# The changelog in Debian's format, from CHANGELOG.md: each "## <version> (<date>)" entry with its items.
doc=$usr/share/doc/tessary
install -D -m 644 "$here/copyright" "$doc/copyright"
awk '
    function close_entry() { if (open) printf "\n -- KESSMARK <plugins@kessmark.example>  %s\n\n", stamp; open = 0 }
    /^## / {
        close_entry()
        entry_version = $2
        entry_date = $3; gsub(/[()]/, "", entry_date)
        command = "date -u -R -d " entry_date
        command | getline stamp
        close(command)
        printf "tessary (%s) unstable; urgency=medium\n\n", entry_version
        open = 1
        next
    }
    open && /^- / { sub(/^- /, "  * "); print; next }
    open && /^  [^ ]/ { print "  " $0; next }
    END { close_entry() }
' "$root/CHANGELOG.md" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$doc/changelog"
gzip -9n "$doc/changelog"

# Dependencies from the binaries: the libraries they link (dpkg-shlibdeps), and the ones the framework opens
# by name at run time. Without libX11 and libXext no window opens, so they are needed; the others (cursors,
# screens, screen saver, JACK) are used when present.
binaries=("$usr/lib/vst/Tessary.so" "$usr/lib/vst3/Tessary.vst3/Contents/x86_64-linux/Tessary.so"
          "$usr/lib/lv2/Tessary.lv2/libTessary.so" "$usr/bin/tessary" "$usr/bin/tessary-render")
mkdir -p "$stage/DEBIAN"
printf 'Source: tessary\n\nPackage: tessary\nArchitecture: amd64\n' > "$work/source/debian/control"
depends=$( (cd "$work/source" && dpkg-shlibdeps -O "${binaries[@]#"$work/source/"}") | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
linked=$(for binary in "${binaries[@]}"; do readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; done)
recommends=""
for library in $(strings "${binaries[@]}" | grep -E '^lib[A-Za-z0-9_+-]+\.so\.[0-9.]+$' | sort -u); do
    grep -qxF "$library" <<< "$linked" && continue
    path=$(ldconfig -p | awk -v name="$library" '$1 == name && /x86-64/ && !found++ { print $NF }')
    [ -n "$path" ] || fail "$library, which the binaries open, is not installed here"
    owner=$(dpkg -S "$(realpath "$path")" | cut -d: -f1-2)
    soname=${library%%.so.*}
    major=${library#*.so.}
    dependency=$(dpkg-query --control-show "$owner" shlibs |
                 awk -v name="$soname" -v major="${major%%.*}" '$1 == name && $2 == major { $1 = $2 = ""; sub(/^ +/, ""); print; exit }')
    [ -n "$dependency" ] || dependency=${owner%%:*}
    case "$library" in
        libX11.so.* | libXext.so.*) depends="$depends, $dependency" ;;
        *) recommends="${recommends:+$recommends, }$dependency" ;;
    esac
done

# As dpkg-gencontrol counts it: each file's KiB rounded up, one for each folder, whatever the file system.
installed_size=$(find "$usr" \( -type f -printf '%s\n' \) -o -printf '1024\n' |
                 awk '{ total += int(($1 + 1023) / 1024) } END { print total }')
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@RECOMMENDS@/$recommends/" "$here/control.in" > "$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' | xargs md5sum) > "$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
deb=$dist/tessary_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" > /dev/null

# The same files for other distributions, with the install script and the licence.
name=tessary-$version-linux-x86_64
tree=$work/$name
mkdir -p "$tree"
cp -R "$usr/." "$tree/"
install -m 755 "$here/install.sh" "$tree/install.sh"
install -m 644 "$root/LICENSE" "$tree/LICENSE"
find "$tree" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -C "$work" -cf - "$name" |
    gzip -9n > "$dist/$name.tar.gz"
echo "$deb"
echo "$dist/$name.tar.gz"
