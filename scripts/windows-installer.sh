#!/usr/bin/env bash
# Makes the Windows installer, DIST/Tessary-<version>-windows-setup.exe, from the files scripts/windows.sh
# built and tested in build-windows/, with Debian's NSIS, then proves it under Wine in fresh 64-bit prefixes
# (tests/packaging/windows_installer_test.sh):
#   windows-installer.sh DIST
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: windows-installer.sh DIST" >&2; exit 2; }
mkdir -p "$1"
dist=$(cd "$1" && pwd)
windows=$root/build-windows

version=$(sed -n 's/^project(Tessary VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "windows-installer.sh: no version in the project() line of CMakeLists.txt" >&2; exit 1; }
for built in x86_64/VST3/Tessary.vst3/Contents/x86_64-win/Tessary.vst3 x86_64/vst2/Tessary.dll i686/vst2/Tessary.dll \
             x86_64/Standalone/Tessary.exe x86_64/windows_tests.exe i686/windows_tests.exe; do
  [ -f "$windows/$built" ] || { echo "windows-installer.sh: build-windows/$built is missing: run scripts/windows.sh first" >&2; exit 1; }
done

bash "$root/scripts/setup.sh" --windows
setup=$dist/Tessary-$version-windows-setup.exe
makensis -V2 -WX -DVERSION="$version" -DWIN64="$windows/x86_64" -DWIN32="$windows/i686" \
  -DLICENSE="$root/LICENSE" -DOUTFILE="$setup" "$root/packaging/windows/Tessary.nsi"
echo "== $setup: $(stat -c %s "$setup") bytes"

# Under an X server of its own: the test hosts open windows.
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$root/tests/packaging/windows_installer_test.sh" "$setup" "$windows"
