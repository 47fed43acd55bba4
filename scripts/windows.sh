#!/usr/bin/env bash
# Sets up the MinGW-w64 cross compilers and Wine, cross-builds Tessary.dll (VST2) and the Tessary.vst3
# bundle for 32-bit and 64-bit Windows into build-windows/i686 and build-windows/x86_64, and Tessary.exe for
# 64-bit Windows, and runs the Windows test host on each DLL under Wine,
# headless under Xvfb. Adds the i386 architecture to the machine (32-bit Wine needs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-windows
export TESSARY_JOBS=${TESSARY_JOBS:-$(nproc)}

bash "$root/scripts/setup.sh" --windows

# The Linux module's rendering of a fixed passage, which both DLLs must reproduce.
[ -f "$root/build/CMakeCache.txt" ] || cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$TESSARY_JOBS" --target Tessary tessary-reference
mkdir -p "$out"
"$root/build/tessary-reference" "$root/build/vst2/Tessary.so" "$out/linux-rendering.bin"

bash "$root/cmake/windows-image-libraries.sh" "$out/image-libraries"
for arch in i686 x86_64; do
  cmake -S "$root" -B "$out/$arch" --toolchain "$root/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTESSARY_WINDOWS_IMAGE_LIBRARIES="$out/image-libraries/$arch" \
    -DTESSARY_LINUX_RENDERING="$out/linux-rendering.bin"
  # The VST3 bundle for both, the standalone program for 64-bit Windows only.
  targets=(windows_tests tessary_core_VST3)
  if [ "$arch" = x86_64 ]; then targets+=(tessary_core_Standalone); fi
  cmake --build "$out/$arch" -j "$TESSARY_JOBS" --target "${targets[@]}"
done

# One Wine prefix per architecture, in the build tree. Wine's Direct3D runs without OpenGL here ("no3d"),
# so the framework's display code finds a graphics adapter on a machine without GL drivers; and without
# audio drivers, so the standalone program meets a machine without an audio device whatever the build
# machine has. Xvfb runs no window manager, for which Wine's managed windows wait up to 2 s each time one
# is hidden (a program's window, a message box and their shadows): the windows are left unmanaged.
run_under_wine() {
  local arch=$1 wine_arch=$2
  export WINEPREFIX=$out/wine-$arch WINEARCH=$wine_arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  echo "== Windows test host, $arch, $(wine --version)"
  (cd "$out/$arch" && xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    set -e
    wineboot --init >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\Direct3D" /v renderer /t REG_SZ /d no3d /f >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\Drivers" /v Audio /t REG_SZ /d "" /f >/dev/null 2>&1
    wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    status=0
    wine windows_tests.exe || status=$?
    wineserver --wait
    exit $status')
}
# Both runs, even when the first fails.
status=0
run_under_wine i686 win32 || status=1
run_under_wine x86_64 win64 || status=1
exit $status
