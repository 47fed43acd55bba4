#!/usr/bin/env bash
# The Linux tarball as a musician on another distribution uses it: unpacked, its install.sh run into a
# temporary home folder or, with --system, under a temporary prefix, one case per row:
# - every file where hosts and desktops look; the VST3 and LV2 bundles found by the framework's hosting and
#   the VST2 module through its entry point, each rendering as the built module (format_tests'
#   InstalledPlugin); the installed renderer finds the installed module, and no other; the menu entry starts
#   the installed program; the musician is told when the programs' folder is not on PATH;
# - the uninstall leaves the place exactly as it was (not there at all when the install made it);
# - arguments it cannot use: a clear message and exit status, and nothing written.
# Usage: tarball_test.sh TARBALL BUILD_FOLDER
set -euo pipefail
tarball=$(realpath -- "$1")
build=$(realpath -- "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "$row: $*" >&2
    status=1
}

tar -xzf "$tarball" -C "$scratch"
unpacked=$(find "$scratch" -mindepth 1 -maxdepth 1 -type d)
[ "$(basename "$unpacked")" = "$(basename "$tarball" .tar.gz)" ] || { echo "the tarball holds $unpacked" >&2; exit 1; }
install=$unpacked/install.sh

contents() {
    if [ -e "$1" ]; then (cd "$1" && find . -printf '%p %s %m\n' | sort); else echo "(no folder)"; fi
}
same_as_before() {
    local after
    after=$(contents "$1")
    [ "$2" = "$after" ] || fail "differs from before: $(diff <(echo "$2") <(echo "$after") | tr '\n' ' ')"
}

# Where | what it holds before | installs in a row | whether PATH holds the programs' folder
while read -r where holds installs on_path; do
    row="$where install $installs time(s) over $holds, programs' folder on PATH: $on_path"
    place=$scratch/$where-$holds-$installs-$on_path
    home=$place
    options=()
    if [ "$where" = home ]; then
        mkdir -p "$home"
        vst=$place/.vst vst3=$place/.vst3 lv2=$place/.lv2 bin=$place/.local/bin share=$place/.local/share
    else
        home=$scratch/empty-home-$where-$holds
        mkdir -p "$home"
        options=(--system --prefix "$place")
        vst=$place/lib/vst vst3=$place/lib/vst3 lv2=$place/lib/lv2 bin=$place/bin share=$place/share
    fi
    if [ "$holds" = others ]; then
        mkdir -p "$vst" "$bin" "$lv2/Other.lv2" "$share/applications"
        echo other > "$vst/Other.so"
        echo other > "$bin/other-program"
        echo other > "$lv2/Other.lv2/manifest.ttl"
        echo other > "$share/applications/other.desktop"
    fi
    before=$(contents "$place")
    search=/usr/bin:/bin
    [ "$on_path" = no ] || search=$bin:$search
    for ((i = 0; i < installs; i++)); do
        (cd "$scratch" && HOME=$home PATH=$search bash "$install" "${options[@]}") > "$scratch/output" 2>&1 ||
            fail "install failed: $(cat "$scratch/output")"
    done
    for installed in "$vst/Tessary.so" "$vst3/Tessary.vst3/Contents/x86_64-linux/Tessary.so" \
                     "$lv2/Tessary.lv2/manifest.ttl" "$lv2/Tessary.lv2/dsp.ttl" "$lv2/Tessary.lv2/libTessary.so" \
                     "$share/man/man1/tessary.1.gz" "$share/man/man1/tessary-render.1.gz" \
                     "$share/icons/hicolor/scalable/apps/tessary.svg" "$share/doc/tessary/copyright"; do
        [ -f "$installed" ] || fail "not installed: $installed"
    done
    for program in tessary tessary-render; do
        [ -x "$bin/$program" ] || fail "not executable: $bin/$program"
    done
    desktop=$share/applications/tessary.desktop
    desktop-file-validate "$desktop" || fail "the menu entry does not validate"
    grep -qx "Exec=$bin/tessary" "$desktop" || fail "the menu entry starts $(grep '^Exec=' "$desktop")"
    if grep -q "is not on PATH" "$scratch/output"; then notice=yes; else notice=no; fi
    [ "$notice" != "$on_path" ] || fail "the note that $bin is not on PATH printed: $notice"

    search_only=0
    [ "$where" = home ] || search_only=1
    HOME=$home TESSARY_INSTALLED_VST2=$vst TESSARY_INSTALLED_VST3=$vst3 TESSARY_INSTALLED_LV2=$lv2 \
        TESSARY_SEARCH_INSTALLED_ONLY=$search_only \
        "$build/tests/format_tests" --gtest_filter='InstalledPlugin.*' > "$scratch/hosted" 2>&1 ||
        fail "hosts do not find it: $(grep -A3 -i 'failure\|error' "$scratch/hosted" | head -20)"
    grep -q '^\[  PASSED  \] 1 test' "$scratch/hosted" || fail "the hosting check did not run: $(tail -3 "$scratch/hosted")"
    # The installed renderer loads the installed module, run by its path or by name from PATH, wherever the
    # shell stands: without it, it finds none.
    for command in "$bin/tessary-render" tessary-render; do
        (cd "$scratch" && HOME=$home PATH=$bin:$PATH "$command" --list) > "$scratch/listed" 2>&1 || true
        grep -q delaystereo "$scratch/listed" || fail "$command lists no parameters: $(cat "$scratch/listed")"
    done
    mv "$vst/Tessary.so" "$scratch/Tessary.so.aside"
    if HOME=$home "$bin/tessary-render" --list 2> "$scratch/errors"; then
        fail "the installed renderer loaded a module from elsewhere"
    fi
    grep -q "no Tessary module beside this program" "$scratch/errors" || fail "renderer without module: $(cat "$scratch/errors")"
    mv "$scratch/Tessary.so.aside" "$vst/Tessary.so"

    (cd "$scratch" && HOME=$home bash "$install" "${options[@]}" --uninstall) > "$scratch/output" 2>&1 ||
        fail "uninstall failed: $(cat "$scratch/output")"
    same_as_before "$place" "$before"
done <<'TABLE'
home others 1 no
home nothing 2 yes
system others 1 yes
system nothing 2 no
TABLE

# Arguments (PREFIX: a prefix that does not exist yet) | exit status | a line the output holds
case_number=0
while IFS='|' read -r arguments expected message; do
    row="install.sh $arguments"
    prefix=$scratch/arguments-$((++case_number))
    home=$scratch/arguments-home-$case_number
    mkdir -p "$home"
    before=$(contents "$home")
    arguments=${arguments//PREFIX/$prefix}
    read -ra words <<< "$arguments"
    actual=0
    (cd "$scratch" && HOME=$home bash "$install" "${words[@]}") > "$scratch/output" 2>&1 || actual=$?
    [ "$actual" = "$expected" ] || fail "exit status $actual, expected $expected"
    grep -qF -- "$message" "$scratch/output" || fail "says: $(cat "$scratch/output")"
    same_as_before "$prefix" "(no folder)"
    same_as_before "$home" "$before"
done <<'TABLE'
--prefix PREFIX|2|install.sh: --prefix goes with --system
--system --prefix|2|install.sh: --prefix needs a folder
--system --bogus|2|install.sh: unknown argument --bogus
--help|0|Usage: install.sh [--system [--prefix DIR]] [--uninstall]
--uninstall|1|nothing of Tessary's is installed
--system --prefix PREFIX --uninstall|1|nothing of Tessary's is installed
TABLE

[ "$status" -ne 0 ] || echo "the tarball installed, was found by hosts and removed exactly"
exit $status
