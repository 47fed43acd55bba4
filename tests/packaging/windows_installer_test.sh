#!/usr/bin/env bash
# The Windows installer under Wine, in a fresh 64-bit prefix, one row of the table at a time:
# - a silent install (/S, with the row's folders from the command line), over the row's earlier install if
#   it has one, adds exactly the row's files and folders to the prefix (the VST3 bundle, both VST2 DLLs, the
#   standalone program with its Start menu shortcut, the licence and the uninstaller), each the build's own,
#   and registers the uninstaller in the 64-bit view of the registry with its name, version, publisher and
#   both uninstall commands;
# - the Windows test host of each architecture loads the installed VST2 DLL (the 64-bit one also the VST3
#   bundle and starts the standalone program) from where it was installed and renders the Linux module's
#   passage with it;
# - the quiet uninstall command the registry holds, after a restart, leaves the prefix's files and registry
#   as they were before the install, but for what the programs wrote themselves (the user's settings), with
#   whatever other plug-ins the folders held still there.
# Usage: windows_installer_test.sh SETUP_EXE BUILD_WINDOWS (run under an X server: the hosts open windows)
set -euo pipefail
export LC_ALL=C
setup=$1
built=$(cd "$2" && pwd)
version=$(basename "$setup" | sed -n 's/^Tessary-\(.*\)-windows-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "not an installer's name: $setup" >&2; exit 2; }

export WINEPREFIX=$built/wine-installer WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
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
# As scripts/windows.sh makes its prefixes: Direct3D without OpenGL, and no audio driver, so the standalone
# program meets a machine without an audio device. Wine makes no Linux menu entries for the shortcuts.
wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Direct3D' /v renderer /t REG_SZ /d no3d /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d "" /f >/dev/null 2>&1
wineserver --wait
drive=$WINEPREFIX/drive_c
unix_path() { printf '%s/%s' "$drive" "$(sed 's/^[Cc]:\\//; s/\\/\//g' <<< "$1")"; }

# The prefix's folders and files (with sizes), and its registry as one line per key and per value (a long
# value's lines joined), without
# the times Wine stamps on keys and without the keys of the devices Wine finds again at every start (display
# adapters, monitors, network cards: their dates change each time).
files() { (cd "$drive" && find . \( -type d -printf 'folder %p\n' \) -o -printf 'file %s %p\n' | sort); }
registry() {
    (cd "$WINEPREFIX" && awk '
        /^\[/ { key = $0; sub(/\] [0-9]+$/, "]", key)
                skip = key ~ /^\[System\\\\CurrentControlSet\\\\Control\\\\Class\\\\|NetworkCards\]$/
                if (!skip) print FILENAME " " key
                next }
        skip || /^#time=/ || /^$/ { next }
        { value = value $0; if (sub(/\\$/, "", value)) next; print FILENAME " " key " " value; value = "" }' *.reg)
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

# The sorted difference between two sorted lists: what is in $2 and not in $1.
only_in_second() { comm -13 "$1" "$2"; }
snapshot() {
    files > "$scratch/files-$1"
    registry | sort > "$scratch/registry-$1"
}
# The snapshot $1 with the changes from $2 to $3 made to it, sorted: what the prefix should hold after the
# uninstall, given what the programs themselves wrote or removed while installed.
with_changes() { sort <(comm -23 "$1" <(only_in_second "$3" "$2")) <(only_in_second "$2" "$3"); }

# What the machine holds | options of an install before (- for none) | options | VST3 folder |
# VST2 64-bit folder | VST2 32-bit folder | program folder
while IFS='|' read -r holds earlier options vst3 vst2_64 vst2_32 program; do
    row="install onto $holds with options '$options'"
    [ "$earlier" = - ] || row="$row over an install with options '$earlier'"
    row_failed=0
    if [ "$holds" = "other plug-ins" ]; then
        other_plugin "$vst3"
        other_plugin "$vst2_64"
        other_plugin "$vst2_32"
    fi
    snapshot before

    if [ "$earlier" != - ]; then
        eval "arguments=($earlier)"
        run "$setup" /S "${arguments[@]}" || fail "the earlier silent install failed"
    fi
    eval "arguments=($options)"
    run "$setup" /S "${arguments[@]}" || fail "the silent install failed"

    shortcut='C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tessary.lnk'
    {
        for folder in "$vst3" "$vst2_64" "$vst2_32" "$program" "$vst3\\Tessary.vst3"; do
            path=$(unix_path "$folder")
            while [ ${#path} -gt ${#drive} ] && ! grep -qxF "folder ./${path#"$drive"/}" "$scratch/files-before"; do
                echo "folder ./${path#"$drive"/}"
                path=$(dirname "$path")
            done
        done
        bundle=$(unix_path "$vst3\\Tessary.vst3")
        (cd "$built/x86_64/VST3/Tessary.vst3" && find . -mindepth 1 -printf '%y %P\n') |
            sed "s|^d |folder ./${bundle#"$drive"/}/|; s|^f |file ./${bundle#"$drive"/}/|"
        for file in "$vst2_64\\Tessary.dll" "$vst2_32\\Tessary.dll" "$program\\Tessary.exe" "$program\\LICENSE.txt" \
                    "$program\\Uninstall.exe" "$shortcut"; do
            path=$(unix_path "$file")
            echo "file ./${path#"$drive"/}"
        done
    } | sort -u > "$scratch/expected"
    diff <(added "$scratch/files-before") "$scratch/expected" > "$scratch/difference" ||
        fail "the install added other than expected (< added, > expected): $(tr '\n' ' ' < "$scratch/difference")"
    while IFS='|' read -r installed from; do
        cmp -s "$(unix_path "$installed")" "$built/$from" || fail "$installed is not the build's $from"
    done <<FILES
$vst3\\Tessary.vst3\\Contents\\x86_64-win\\Tessary.vst3|x86_64/VST3/Tessary.vst3/Contents/x86_64-win/Tessary.vst3
$vst2_64\\Tessary.dll|x86_64/vst2/Tessary.dll
$vst2_32\\Tessary.dll|i686/vst2/Tessary.dll
$program\\Tessary.exe|x86_64/Standalone/Tessary.exe
FILES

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
    snapshot installed

    # The host of each architecture on the files where the install put them: the VST2 DLL (the 64-bit host
    # also the VST3 bundle and the standalone program, and the exports and version resources of all three),
    # each suite run; and with each of them named where there is none, its suite fails, to show the host uses
    # what it is told to.
    for arch in x86_64 i686; do
        if [ $arch = x86_64 ]; then
            folder=$vst2_64
            suites='TESSARY_MODULE=EntryPoints TESSARY_MODULE=LinuxRendering TESSARY_MODULE=WindowsExports
                    TESSARY_VST3=Vst3Bundle TESSARY_STANDALONE=Standalone TESSARY_STANDALONE=VersionResources'
        else
            folder=$vst2_32 suites='TESSARY_MODULE=EntryPoints TESSARY_MODULE=LinuxRendering'
        fi
        installed=(TESSARY_MODULE="$folder\\Tessary.dll" TESSARY_VST3="$vst3\\Tessary.vst3\\Contents\\x86_64-win\\Tessary.vst3"
                   TESSARY_STANDALONE="$program\\Tessary.exe")
        filter=$(for suite in $suites; do printf '%s.*:' "${suite#*=}"; done)
        (cd "$built/$arch" && export "${installed[@]}" && run windows_tests.exe --gtest_filter="$filter" > "$scratch/host" 2>&1) ||
            fail "$arch host on the installed files: $(tail -20 "$scratch/host")"
        for suite in $suites; do
            grep -q "^\[       OK \] ${suite#*=}\." "$scratch/host" || fail "$arch host ran nothing of ${suite#*=}"
            if (cd "$built/$arch" && export "${installed[@]}" "${suite%%=*}=C:\\Absent\\Tessary" && run windows_tests.exe \
                --gtest_filter="${suite#*=}.*" > "$scratch/absent" 2>&1); then
                fail "$arch host passed ${suite#*=} with ${suite%%=*} naming no file"
            fi
        done
    done
    snapshot used

    quiet=$(registered QuietUninstallString)
    uninstaller=$(sed -n 's/^"\(.*\)" \/S$/\1/p' <<< "$quiet")
    run "$uninstaller" /S || fail "the quiet uninstall failed"
    # The uninstaller's copy of itself in the temporary folder goes at the next restart.
    wineboot --restart >/dev/null 2>&1
    wineserver --wait
    snapshot uninstalled
    for kind in files registry; do
        diff <(with_changes "$scratch/$kind-before" "$scratch/$kind-installed" "$scratch/$kind-used") \
            "$scratch/$kind-uninstalled" > "$scratch/difference" ||
            fail "$kind after the uninstall differ from before (< before, > after): $(tr '\n' ' ' < "$scratch/difference")"
    done
    kept=$(only_in_second "$scratch/files-installed" "$scratch/files-used" | tr '\n' ' ')
    [ $row_failed -eq 1 ] || echo "== $row: as expected; kept what the programs wrote: ${kept:-nothing}"
done <<'TABLE'
a fresh machine|-||C:\Program Files\Common Files\VST3|C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
other plug-ins|-||C:\Program Files\Common Files\VST3|C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
a fresh machine|||C:\Program Files\Common Files\VST3|C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
a fresh machine|'/VST3DIR=C:\Studio\VST 3' '/VST2DIR64=C:\Studio\VST 64' '/VST2DIR32=C:\Studio\VST 32' '/D=C:\Studio\Tessary'||C:\Program Files\Common Files\VST3|C:\Program Files\VSTPlugins|C:\Program Files (x86)\VSTPlugins|C:\Program Files\KESSMARK\Tessary
a fresh machine|-|'/VST3DIR=C:\Studio\VST 3' '/VST2DIR64=C:\Studio\VST 64' '/VST2DIR32=C:\Studio\VST 32' '/D=C:\Studio\Tessary'|C:\Studio\VST 3|C:\Studio\VST 64|C:\Studio\VST 32|C:\Studio\Tessary
TABLE
exit $status
