#!/usr/bin/env bash
# Makes a copy of Debian's framework modules that MinGW-w64 can compile, in a build folder:
#   juce-for-mingw.sh DESTINATION
# DESTINATION/modules gets the modules, DESTINATION/cmake the package's CMake files pointing at that copy.
# The system's files are never changed. Every change below is one MinGW needs, with its reason.
set -euo pipefail
dest=$1
system_modules=/usr/share/juce/modules
system_config=$(dpkg -L juce-modules-source | grep '/JUCEConfig\.cmake$')
system_cmake=$(dirname "$system_config")

# A copy made by this same script from this same version of Debian's package is kept, so the framework is
# not rebuilt at every configure; another version of either makes it again.
package_version=$(dpkg-query -W -f='${Version}' juce-modules-source)
stamp="$dest/.made-by-$(sha1sum "$0" | cut -c1-12)-from-juce-modules-source-${package_version//[:\/]/_}"
[ -f "$stamp" ] && exit 0
rm -rf "$dest"
mkdir -p "$dest/cmake"
cp -a "$system_modules" "$dest/modules"

# The package's CMake files, reading the copy. The version file is left out: it accepts only the 64-bit
# build the package was made for, while these files describe portable sources.
for file in "$system_cmake"/*; do
  case "$(basename "$file")" in JUCEConfigVersion.cmake) continue ;; esac
  sed "s|$system_modules|$dest/modules|g" "$file" >"$dest/cmake/$(basename "$file")"
done

# 1. COM interface ids: for 32-bit MinGW the framework swaps in its own __uuidof, which knows only
#    IUnknown and asserts for every other interface (DirectWrite's among them). MinGW has a working
#    __uuidof on both architectures, so the 32-bit build takes the 64-bit path.
sed -i 's/^#if (JUCE_MINGW \&\& JUCE_32BIT) || /#if /' "$dest/modules/juce_core/native/juce_win32_ComSmartPtr.h"
grep -q '^#if (! defined (_MSC_VER) && ! defined (__uuidof))' "$dest/modules/juce_core/native/juce_win32_ComSmartPtr.h"

# 2. JPEG: with an external JPEG library on Windows, "boolean" is the Windows headers' global type (the
#    library's jconfig.h defers to rpcndr.h), not one declared in the framework's namespace for the library,
#    so the framework's using-declaration of it is skipped as it already is for other Windows compilers.
jpeg_loader="$dest/modules/juce_graphics/image_formats/juce_JPEGLoader.cpp"
sed -i 's/^   #if ! (JUCE_WINDOWS \&\& (JUCE_MSVC || JUCE_CLANG))/   #if ! (JUCE_WINDOWS \&\& (JUCE_MSVC || JUCE_CLANG || ! JUCE_INCLUDE_JPEGLIB_CODE))/' "$jpeg_loader"
grep -q 'JUCE_CLANG || ! JUCE_INCLUDE_JPEGLIB_CODE))' "$jpeg_loader"

touch "$stamp"
