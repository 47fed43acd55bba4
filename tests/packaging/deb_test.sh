#!/usr/bin/env bash
# The Debian package as a musician installs it, on this machine's system folders (root or sudo, apt-get):
# - lintian finds no error in it (its warnings and notes are printed);
# - `apt-get install ./tessary_<version>_amd64.deb` puts every format where hosts look: the VST3 and LV2
#   bundles found in the system folders by the framework's hosting with an empty home folder, the VST2 module
#   found in /usr/lib/vst and loaded through its entry point, each rendering as the built module
#   (format_tests' InstalledPlugin); tessary and tessary-render on PATH, the renderer finding the installed
#   module (and failing without it), the standalone running from there; manual pages and menu entry found;
# - `apt-get remove`, and after a second install `apt-get purge`, each leave the packages and the files
#   under /usr, /etc, /opt and dpkg's records exactly as they were (purging whatever the install pulled in).
# Other tests look in the system folders: run it alone, never beside the suite.
# Usage: deb_test.sh DEB BUILD_FOLDER
set -euo pipefail
deb=$(realpath -- "$1")
build=$(realpath -- "$2")
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
scratch=$(mktemp -d)
status=0
row="package"
fail() {
    echo "$row: $*" >&2
    status=1
}

packages() { dpkg-query -W -f '${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
# Every file a package could leave behind, with its size and mode (dates change with every trigger run).
files() {
    $sudo find /usr /etc /opt /var/lib/dpkg/info -xdev \( -type d -printf '%p folder %m\n' \) -o -printf '%p %s %m\n' |
        sort
}
packages > "$scratch/packages-before"
files > "$scratch/files-before"

pulled=()
cleanup() {
    if [ -f "$scratch/Tessary.so.aside" ]; then $sudo mv "$scratch/Tessary.so.aside" /usr/lib/vst/Tessary.so; fi
    if dpkg-query -W tessary > /dev/null 2>&1; then apt_get purge tessary > /dev/null || true; fi
    if [ ${#pulled[@]} -gt 0 ]; then apt_get purge "${pulled[@]}" > /dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

row="lintian"
lintian --fail-on error "$deb" > "$scratch/lintian" 2>&1 || fail "finds errors"
grep -v "running with root privileges" "$scratch/lintian" || true

version=$(dpkg-deb -f "$deb" Version)
# Installs the package as the README says, noting what else it pulled in.
install_package() {
    row="apt-get install ./$(basename "$deb")"
    (cd "$(dirname "$deb")" && apt_get install "./$(basename "$deb")") > "$scratch/output" 2>&1 ||
        { echo "$row: $(cat "$scratch/output")" >&2; exit 1; }
    [ "$(dpkg-query -W -f '${Version} ${db:Status-Abbrev}' tessary)" = "$version ii " ] ||
        fail "tessary $version is not installed"
    mapfile -t pulled < <(comm -13 <(cut -d' ' -f1 "$scratch/packages-before") <(packages | cut -d' ' -f1) |
                           awk '$0 != "tessary" && $0 != "tessary:amd64"')
    [ ${#pulled[@]} -eq 0 ] || echo "the install pulled in ${pulled[*]}; they are purged after it"
}
# The packages, and the files under the system folders, as they were before the install.
as_before() {
    if [ ${#pulled[@]} -gt 0 ]; then apt_get purge "${pulled[@]}" > /dev/null || fail "cannot purge ${pulled[*]}"; fi
    pulled=()
    diff "$scratch/packages-before" <(packages) > "$scratch/differences" ||
        fail "the packages differ: $(cat "$scratch/differences")"
    diff "$scratch/files-before" <(files) > "$scratch/differences" ||
        fail "the files differ: $(head -20 "$scratch/differences")"
}

install_package
dpkg -L tessary > "$scratch/package-files"
for installed in /usr/lib/vst/Tessary.so /usr/lib/vst3/Tessary.vst3/Contents/x86_64-linux/Tessary.so \
                 /usr/lib/lv2/Tessary.lv2/manifest.ttl /usr/lib/lv2/Tessary.lv2/dsp.ttl \
                 /usr/lib/lv2/Tessary.lv2/libTessary.so /usr/share/applications/tessary.desktop \
                 /usr/share/icons/hicolor/scalable/apps/tessary.svg /usr/share/doc/tessary/copyright; do
    [ -f "$installed" ] || fail "not installed: $installed"
done

row="hosts"
home=$scratch/empty-home
mkdir "$home"
HOME=$home TESSARY_INSTALLED_VST2=/usr/lib/vst TESSARY_INSTALLED_VST3=/usr/lib/vst3 TESSARY_INSTALLED_LV2=/usr/lib/lv2 \
    "$build/tests/format_tests" --gtest_filter='InstalledPlugin.*' > "$scratch/hosted" 2>&1 ||
    fail "do not find it: $(grep -A3 -i 'failure\|error' "$scratch/hosted" | head -20)"
grep -q '^\[  PASSED  \] 1 test' "$scratch/hosted" || fail "the hosting check did not run: $(tail -3 "$scratch/hosted")"

row="programs"
# As a musician runs them: by name, from the home folder.
as_user() { (cd "$home" && env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin "$@"); }
for program in tessary tessary-render; do
    [ "$(as_user sh -c "command -v $program")" = "/usr/bin/$program" ] || fail "$program is not on PATH"
    [ "$(as_user man -w "$program")" = "/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
as_user tessary-render --list > "$scratch/listed" 2>&1 || true
grep -q delaystereo "$scratch/listed" || fail "tessary-render lists no parameters: $(cat "$scratch/listed")"
$sudo mv /usr/lib/vst/Tessary.so "$scratch/Tessary.so.aside"
if as_user tessary-render --list 2> "$scratch/errors"; then fail "tessary-render loaded a module from elsewhere"; fi
grep -q "no Tessary module beside this program" "$scratch/errors" || fail "without the module: $(cat "$scratch/errors")"
$sudo mv "$scratch/Tessary.so.aside" /usr/lib/vst/Tessary.so
desktop-file-validate /usr/share/applications/tessary.desktop || fail "the menu entry does not validate"
# The standalone from the menu entry's command, on a private X server without a sound card: still running
# when stopped.
started=0
as_user xvfb-run -a timeout -k 5 3 tessary > "$scratch/standalone" 2>&1 || started=$?
[ "$started" -eq 124 ] || fail "tessary ended with $started before it was stopped: $(cat "$scratch/standalone")"

row="apt-get remove tessary"
apt_get remove tessary > "$scratch/output" 2>&1 || fail "$(cat "$scratch/output")"
while IFS= read -r path; do
    [ -d "$path" ] || [ ! -e "$path" ] || fail "left behind: $path"
done < "$scratch/package-files"
for bundle in /usr/lib/vst3/Tessary.vst3 /usr/lib/lv2/Tessary.lv2 /usr/share/doc/tessary; do
    [ ! -e "$bundle" ] || fail "left behind: $bundle"
done

as_before

install_package
row="apt-get purge tessary"
apt_get purge tessary > "$scratch/output" 2>&1 || fail "$(cat "$scratch/output")"
as_before

[ "$status" -ne 0 ] || echo "tessary $version installed, was found by hosts and removed without a trace"
exit $status
