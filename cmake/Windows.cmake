# Windows builds with MinGW-w64 (cmake/toolchains): the framework and its image libraries.
# Included from cmake/Framework.cmake in place of the system's framework package; cmake/WindowsModule.cmake
# completes the DLL and adds the Windows test host.

# The framework from a copy of Debian's modules with the changes MinGW needs (cmake/juce-for-mingw.sh).
set(TESSARY_MINGW_JUCE ${CMAKE_BINARY_DIR}/juce-mingw)
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/juce-for-mingw.sh ${TESSARY_MINGW_JUCE}
                COMMAND_ERROR_IS_FATAL ANY)
# Configured again when the script changes or dpkg installs the package again: dpkg rewrites its file list
# then (named with the architecture on a machine with several).
file(GLOB TESSARY_JUCE_PACKAGE_RECORD /var/lib/dpkg/info/juce-modules-source.list
     /var/lib/dpkg/info/juce-modules-source:*.list)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-for-mingw.sh
             ${TESSARY_JUCE_PACKAGE_RECORD})
find_package(JUCE CONFIG REQUIRED PATHS ${TESSARY_MINGW_JUCE}/cmake NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

# Debian's framework reads JPEG and PNG through the system libraries; for Windows they are built from
# Debian's sources by cmake/windows-image-libraries.sh, into a folder per architecture.
set(TESSARY_WINDOWS_IMAGE_LIBRARIES "" CACHE PATH "Folder with include/ and lib/ of the Windows JPEG and PNG libraries")
if(NOT EXISTS ${TESSARY_WINDOWS_IMAGE_LIBRARIES}/lib/libjpeg.a OR NOT EXISTS ${TESSARY_WINDOWS_IMAGE_LIBRARIES}/lib/libpng.a)
    message(FATAL_ERROR "TESSARY_WINDOWS_IMAGE_LIBRARIES must name a folder made by cmake/windows-image-libraries.sh")
endif()
find_library(TESSARY_WINDOWS_ZLIB NAMES libz.a REQUIRED)
add_library(tessary_windows_image_libraries INTERFACE)
target_include_directories(tessary_windows_image_libraries SYSTEM INTERFACE ${TESSARY_WINDOWS_IMAGE_LIBRARIES}/include)
target_link_libraries(tessary_windows_image_libraries INTERFACE ${TESSARY_WINDOWS_IMAGE_LIBRARIES}/lib/libpng.a
                      ${TESSARY_WINDOWS_IMAGE_LIBRARIES}/lib/libjpeg.a ${TESSARY_WINDOWS_ZLIB})

# Beside the VST2 DLL, the framework's VST3 and standalone clients (LV2 is for Linux hosts).
set(TESSARY_FORMATS VST3 Standalone)

# What the core library gets on Windows in place of Linux's: no FLAC (Debian has no Windows build of it),
# no Windows Media codecs, no hosting of other formats (only the Linux tests use it), the image libraries.
function(tessary_windows_core target)
    target_compile_definitions(${target} PUBLIC JUCE_USE_FLAC=0 JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
    target_link_libraries(${target} PUBLIC tessary_windows_image_libraries)
endfunction()
