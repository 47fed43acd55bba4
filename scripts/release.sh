#!/usr/bin/env bash
# Builds every file of a release into dist/ and runs their checks, from a fresh checkout or over the build
# trees already there (CI builds build/ with scripts/test.sh first, and this reuses it):
#   1. the Linux build in build/ (scripts/build.sh, release, with the test programs the package checks use);
#   2. the Debian package and the tarball (packaging/linux/make-packages.sh), checked: lintian, the package
#      installed with apt-get into the system folders and removed (tests/packaging/deb_test.sh: root, or sudo),
#      the tarball installed into a temporary home folder and prefix and removed (tarball_test.sh);
#   3. the Windows DLLs, built and run under Wine (scripts/windows.sh, in build-windows/);
#   4. the Windows installer (scripts/windows-installer.sh dist), when the tree has that script;
#   5. dist/SHA256SUMS, the checksums of every file in dist/.
# dist/ is made anew. The version is CMake's project version (CMakeLists.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$root/dist
export TESSARY_JOBS=${TESSARY_JOBS:-$(nproc)}
step() { echo "== release: $*"; }

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "release.sh: the tree has uncommitted changes; the files in dist/ hold them" >&2
fi
bash "$root/scripts/setup.sh" --release
rm -rf "$dist"
mkdir -p "$dist"

step "Linux build (build/)"
bash "$root/scripts/build.sh" build -DTESSARY_BUILD_TESTS=ON

step "Linux packages"
mapfile -t packages < <(bash "$root/packaging/linux/make-packages.sh" "$root/build" "$dist")
deb=${packages[0]}
tarball=${packages[1]}
step "checks of $(basename "$deb")"
bash "$root/tests/packaging/deb_test.sh" "$deb" "$root/build"
step "checks of $(basename "$tarball")"
bash "$root/tests/packaging/tarball_test.sh" "$tarball" "$root/build"

step "Windows build and tests (build-windows/)"
bash "$root/scripts/windows.sh"
if [ -f "$root/scripts/windows-installer.sh" ]; then
    step "Windows installer"
    bash "$root/scripts/windows-installer.sh" "$dist"
else
    echo "release.sh: no scripts/windows-installer.sh in this tree, so no Windows installer in dist/" >&2
fi

step "checksums"
sums=$(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum)
printf '%s\n' "$sums" > "$dist/SHA256SUMS"
(cd "$dist" && sha256sum --check --quiet SHA256SUMS)
echo "release files in $dist:"
cat "$dist/SHA256SUMS"
