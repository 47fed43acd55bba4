#!/usr/bin/env bash
# scripts/install.sh against temporary prefixes, one per row:
# - installs, once or twice, into a prefix that holds other plug-ins or does not exist yet: every format is
#   where hosts look, the installed renderer finds the installed module, the musician is told when the
#   programs' folder is not on PATH, and the uninstall leaves the prefix exactly as it was (not there at all
#   when the install made it);
# - arguments it cannot use, and build trees it cannot install from: a clear message and exit status, and
#   either nothing written or a record the uninstall clears.
# Usage: install_test.sh BUILD_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
install=$root/scripts/install.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "$row: $*" >&2
    status=1
}

# A folder's entries with their sizes, to compare before and after.
contents() {
    if [ -e "$1" ]; then (cd "$1" && find . -printf '%p %s\n' | sort); else echo "(no folder)"; fi
}
same_as_before() {
    local after
    after=$(contents "$1")
    [ "$2" = "$after" ] || fail "the prefix differs from before: $(diff <(echo "$2") <(echo "$after") | tr '\n' ' ')"
}

check_installed() {
    local prefix=$1
    for installed in .vst/Tessary.so .vst3/Tessary.vst3/Contents/x86_64-linux/Tessary.so \
                     .lv2/Tessary.lv2/manifest.ttl .lv2/Tessary.lv2/dsp.ttl .lv2/Tessary.lv2/libTessary.so \
                     .local/bin/tessary .local/bin/tessary-render; do
        [ -f "$prefix/$installed" ] || fail "not installed: $installed"
    done
    for program in tessary tessary-render; do
        [ -x "$prefix/.local/bin/$program" ] || fail "not executable: .local/bin/$program"
    done
    # The installed renderer loads the installed module, run by its path or by name from PATH, wherever the
    # shell stands: without it, it finds none.
    grep -q delaystereo <<< "$("$prefix/.local/bin/tessary-render" --list)" ||
        fail "the installed renderer lists no parameters"
    grep -q delaystereo <<< "$(cd "$scratch" && PATH=$prefix/.local/bin:$PATH tessary-render --list 2>&1)" ||
        fail "the installed renderer, run by name, lists no parameters"
    mv "$prefix/.vst/Tessary.so" "$scratch/Tessary.so.aside"
    if "$prefix/.local/bin/tessary-render" --list 2> "$scratch/errors"; then
        fail "the installed renderer loaded a module from elsewhere"
    fi
    grep -q "no Tessary module beside this program" "$scratch/errors" || fail "renderer without module: $(cat "$scratch/errors")"
    mv "$scratch/Tessary.so.aside" "$prefix/.vst/Tessary.so"
}

# What the prefix holds before | installs in a row | whether PATH holds the prefix's .local/bin
while read -r holds installs on_path; do
    row="install $installs time(s) into a prefix holding $holds, .local/bin on PATH: $on_path"
    prefix=$scratch/$holds-$installs-$on_path
    if [ "$holds" = others ]; then
        mkdir -p "$prefix/.vst" "$prefix/.local/bin" "$prefix/.lv2/Other.lv2"
        echo other > "$prefix/.vst/Other.so"
        echo other > "$prefix/.local/bin/other-program"
        echo other > "$prefix/.lv2/Other.lv2/manifest.ttl"
    fi
    before=$(contents "$prefix")
    search=$PATH
    [ "$on_path" = no ] || search=$prefix/.local/bin:$PATH
    for ((i = 0; i < installs; i++)); do
        PATH=$search bash "$install" --prefix "$prefix" --build "$build" --no-build > "$scratch/output" 2>&1 ||
            fail "install failed: $(cat "$scratch/output")"
    done
    check_installed "$prefix"
    if grep -q "is not on PATH" "$scratch/output"; then notice=yes; else notice=no; fi
    [ "$notice" != "$on_path" ] || fail "the note that .local/bin is not on PATH printed: $notice"
    bash "$install" --uninstall --prefix "$prefix" > "$scratch/output" 2>&1 || fail "uninstall failed: $(cat "$scratch/output")"
    same_as_before "$prefix" "$before"
done <<'TABLE'
others 1 no
nothing 1 yes
nothing 2 no
others 2 yes
TABLE

# A build tree that stopped part way: the module built, the VST3 bundle not.
partial=$scratch/partial-tree
mkdir -p "$partial"
cat > "$partial/cmake_install.cmake" <<EOF
file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/.vst" TYPE MODULE FILES "$build/vst2/Tessary.so")
file(INSTALL DESTINATION "\${CMAKE_INSTALL_PREFIX}/.vst3" TYPE DIRECTORY FILES "$partial/VST3/Tessary.vst3")
EOF

case_number=0
# Arguments (PREFIX: a prefix that does not exist yet; NO_TREE: a folder without a build tree) | exit status |
# a line the output holds | whether an uninstall must follow to leave the prefix as before
while IFS='|' read -r arguments expected message uninstall; do
    row="install.sh $arguments"
    prefix=$scratch/arguments-$((++case_number))
    arguments=${arguments//PREFIX/$prefix}
    arguments=${arguments//NO_TREE/$scratch/no-tree}
    arguments=${arguments//PARTIAL_TREE/$partial}
    message=${message//NO_TREE/$scratch/no-tree}
    read -ra words <<< "$arguments"
    actual=0
    (cd "$scratch" && bash "$install" "${words[@]}") > "$scratch/output" 2>&1 || actual=$?
    [ "$actual" = "$expected" ] || fail "exit status $actual, expected $expected"
    grep -qF -- "$message" "$scratch/output" || fail "says: $(cat "$scratch/output")"
    if [ "$uninstall" = yes ]; then
        bash "$install" --uninstall --prefix "$prefix" > "$scratch/output" 2>&1 ||
            fail "uninstall failed: $(cat "$scratch/output")"
    fi
    same_as_before "$prefix" "(no folder)"
done <<'TABLE'
--prefix|2|install.sh: --prefix needs a folder|no
--prefix --uninstall|2|install.sh: --prefix needs a folder|no
--prefix PREFIX --build|2|install.sh: --build needs a folder|no
--prefix PREFIX --bogus|2|install.sh: unknown argument --bogus|no
--help|0|Usage: install.sh|no
-h|0|--uninstall [--prefix DIR]|no
--prefix PREFIX --build NO_TREE --no-build|1|install.sh: no build tree in NO_TREE|no
--uninstall --prefix PREFIX|1|nothing of Tessary's is installed|no
--prefix PREFIX --build PARTIAL_TREE --no-build|1|install.sh --uninstall --prefix|yes
TABLE

[ "$status" -ne 0 ] || echo "installed and removed exactly"
exit $status
