#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh 64-bit prefix, one row of the table at a time:
# - a silent install (/S, with the row's folders from the command line) adds exactly the row's files and
#   folders to the prefix, each plug-in file the build's own, and registers the uninstaller in the 64-bit
#   view of the registry with its name, version, publisher and both uninstall commands;
# - the Windows test host of each architecture loads the installed plug-in from where it was installed and
#   renders the Linux module's passage with it;
# - the quiet uninstall command the registry holds leaves the prefix's files and registry as they were
#   before the install, with whatever other plug-ins the folders held still there.
# Usage: windows_installer_test.sh SETUP_EXE BUILD_WINDOWS (run under an X server: the hosts open windows)
set -euo pipefail
export LC_ALL=C
setup=$1
built=$(cd "$2" && pwd)
version=$(basename "$setup" | sed -n 's/^Tessary-\(.*\)-windows-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "not an installer's name: $setup" >&2; exit 2; }

export WINEPREFIX=$built/wine-installer WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
    echo "$row: $*" >&2
    status=1
    row_failed=1
}

# Runs a Windows program and waits for every process it started, so the registry is on disk afterwards.
run() {
    local result=0
    wine "$@" || result=$?
    wineserver --wait
    return $result
}
wineboot --init >/dev/null 2>&1
wineserver --wait
drive=$WINEPREFIX/drive_c
unix_path() { printf '%s/%s' "$drive" "$(sed 's/^[Cc]:\\//; s/\\/\//g' <<< "$1")"; }

# The prefix's folders and files (with sizes), and its registry as one line per key and per value, without
# the times Wine stamps on keys and without the keys of the devices Wine finds again at every start (display
# adapters, monitors, network cards: their dates change each time).
files() { (cd "$drive" && find . \( -type d -printf 'folder %p\n' \) -o -printf 'file %s %p\n' | sort); }
registry() {
    (cd "$WINEPREFIX" && awk '
        /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key)
                skip = key ~ /^\[System\\\\CurrentControlSet\\\\Control\\\\Class\\\\|NetworkCards\]$/
                if (!skip) print FILENAME " " key
                next }
        skip || /^#time=/ { next }
        { print FILENAME " " key " " $0 }' *.reg)
}
# The entries added since the snapshot in $1, without their sizes.
names() { sed 's/^file [0-9]* /file /' | sort; }
added() { comm -13 <(names < "$1") <(files | names); }

key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessary'
registered() { wine reg query "$key" /v "$1" /reg:64 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }

# A folder in the prefix holding a plug-in of another maker's, to be left as it was.
other_plugin() {
    mkdir -p "$(unix_path "$1")"
    echo other > "$(unix_path "$1")/Other.dll"
}

# What the machine holds | options | VST2 64-bit folder | VST2 32-bit folder | program folder
while IFS='|' read -r holds options vst2_64 vst2_32 program; do
    row="install onto $holds with options '$options'"
    row_failed=0
    if [ "$holds" = "other plug-ins" ]; then
        other_plugin "$vst2_64"
        other_plugin "$vst2_32"
    fi
    files > "$scratch/files-before"
    registry > "$scratch/registry-before"

    eval "arguments=($options)"
    run "$setup" /S "${arguments[@]}" || fail "the silent install failed"

    expected=$scratch/expected
    {
        for folder in "$vst2_64" "$vst2_32" "$program"; do
            path=$(unix_path "$folder")
            while [ "$path" != "$drive" ] && ! grep -qxF "folder ./${path#"$drive"/}" "$scratch/files-before"; do
                echo "folder ./${path#"$drive"/}"
                path=$(dirname "$path")
            done
        done
        for file in "$vst2_64\\Tessary.dll" "$vst2_32\\Tessary.dll" "$program\\LICENSE.txt" "$program\\Uninstall.exe"; do
            path=$(unix_path "$file")
            echo "file ./${path#"$drive"/}"
        done
    } | sort -u > "$expected"
    diff <(added "$scratch/files-before") "$expected" > "$scratch/difference" ||
        fail "the install added other than expected (< added, > expected): $(tr '\n' ' ' < "$scratch/difference")"
    cmp -s "$(unix_path "$vst2_64")/Tessary.dll" "$built/x86_64/vst2/Tessary.dll" || fail "not the 64-bit build's DLL"
    cmp -s "$(unix_path "$vst2_32")/Tessary.dll" "$built/i686/vst2/Tessary.dll" || fail "not the 32-bit build's DLL"

    while IFS='=' read -r name value; do
        [ "$(registered "$name")" = "$value" ] || fail "registered $name is '$(registered "$name")', not '$value'"
    done <<VALUES
DisplayName=Tessary
DisplayVersion=$version
Publisher=KESSMARK
UninstallString="$program\\Uninstall.exe"
QuietUninstallString="$program\\Uninstall.exe" /S
VALUES
    if wine reg query "$key" /reg:32 >/dev/null 2>&1; then fail "registered in the 32-bit view of the registry"; fi

    # The host of each architecture, on the plug-in where the install put it; and on a file that is not
    # there, to show the host loads what it is told to.
    for arch in x86_64 i686; do
        [ $arch = x86_64 ] && folder=$vst2_64 || folder=$vst2_32
        (cd "$built/$arch" && TESSARY_MODULE="$folder\\Tessary.dll" run windows_tests.exe \
            --gtest_filter='EntryPoints.*:LinuxRendering.*' > "$scratch/host" 2>&1) ||
            fail "$arch host on the installed DLL: $(tail -20 "$scratch/host")"
        grep -q "PASSED" "$scratch/host" || fail "$arch host ran no test: $(tail -5 "$scratch/host")"
        if (cd "$built/$arch" && TESSARY_MODULE="$folder\\Absent.dll" run windows_tests.exe \
            --gtest_filter='LinuxRendering.*' > "$scratch/host" 2>&1) || ! grep -q "cannot load" "$scratch/host"; then
            fail "$arch host without the module it was told to load: $(tail -5 "$scratch/host")"
        fi
    done

    quiet=$(registered QuietUninstallString)
    uninstaller=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<< "$quiet")
    run "$uninstaller" /S || fail "the quiet uninstall failed"
    # The uninstaller's copy of itself in the temporary folder goes at the next restart.
    wineboot --restart >/dev/null 2>&1
    wineserver --wait
    diff "$scratch/files-before" <(files) > "$scratch/difference" ||
        fail "files differ after the uninstall: $(tr '\n' ' ' < "$scratch/difference")"
    diff "$scratch/registry-before" <(registry) > "$scratch/difference" ||
        fail "the registry differs after the uninstall: $(tr '\n' ' ' < "$scratch/difference")"
    [ $row_failed -eq 1 ] || echo "== $row: as expected"
done <<'TABLE'
a fresh machine||C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
other plug-ins||C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
a fresh machine|'/VST2DIR64=C:\Studio\VST 64' '/VST2DIR32=C:\Studio\VST 32' '/D=C:\Studio\Tessary'|C:\Studio\VST 64|C:\Studio\VST 32|C:\Studio\Tessary
TABLE
exit $status
