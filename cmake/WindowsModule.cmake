# Windows builds with MinGW-w64: the DLL's linking and the Windows test host. Included from
# CMakeLists.txt after the module target (cmake/Formats.cmake), in place of the tools, the install and the
# suites, which are for Linux.

# Static runtime (the toolchain's -static); the exports are the ones the entry points declare.
set_target_properties(Tessary PROPERTIES SUFFIX .dll)
target_link_options(Tessary PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined $<$<CONFIG:Release>:-s>)
target_sources(Tessary PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Tessary.def)

# The framework's VST3 client, in the folder Windows hosts look into (Tessary.vst3/Contents/x86_64-win or
# x86-win), and its standalone program, Standalone/Tessary.exe: linked statically as the DLL is. The VST3
# client exports only what it declares for export, its factory and the module's start and end.
target_link_options(tessary_core_VST3 PRIVATE -Wl,--no-undefined $<$<CONFIG:Release>:-s>)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    # The factory is a stdcall function on 32-bit Windows, which MinGW exports as GetPluginFactory@0; hosts
    # ask for GetPluginFactory (the framework renames it for Microsoft's linker only).
    target_link_options(tessary_core_VST3 PRIVATE -Wl,--kill-at)
endif()
target_link_options(tessary_core_Standalone PRIVATE $<$<CONFIG:Release>:-s>)

# Every Windows file carries a version resource from the project's identity (resources/windows/version.rc.in),
# compiled by MinGW's windres. The framework gives its standalone program one of its own, without the
# licence: ours takes its place.
enable_language(RC)
function(tessary_version_resource target file_name file_type kind)
    set(TESSARY_FILE_NAME ${file_name})
    set(TESSARY_FILE_TYPE ${file_type})
    string(TOLOWER "${PROJECT_DESCRIPTION}" description)
    set(TESSARY_FILE_DESCRIPTION "${PROJECT_NAME} ${description} (${kind})")
    set(resource ${TESSARY_GENERATED_FOLDER}/version/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/windows/version.rc.in ${resource} @ONLY)
    get_target_property(sources ${target} SOURCES)
    if(sources)
        list(FILTER sources EXCLUDE REGEX "JuceLibraryCode/resources\\.rc$")
        set_target_properties(${target} PROPERTIES SOURCES "${sources}")
    endif()
    target_sources(${target} PRIVATE ${resource})
endfunction()
tessary_version_resource(Tessary Tessary.dll VFT_DLL "VST 2.4 plug-in")
tessary_version_resource(tessary_core_VST3 Tessary.vst3 VFT_DLL "VST3 plug-in")
tessary_version_resource(tessary_core_Standalone Tessary.exe VFT_APP "standalone program")

# The Windows test host: the host library on Win32, the binding tests shared with Linux, and the checks of
# the DLL in a Windows process (tests/windows), on Debian's GoogleTest sources built by the same compiler.
# It compares with the Linux module's rendering in TESSARY_LINUX_RENDERING (scripts/windows.sh makes it).
set(TESSARY_LINUX_RENDERING ${CMAKE_BINARY_DIR}/linux-rendering.bin CACHE FILEPATH
    "Rendering of the Linux module, made by tessary-reference")
find_path(TESSARY_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${TESSARY_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(TESSARY_WINDOWS_TEST_SOURCES testing/Vst2Host.cpp testing/Vst3Host.cpp testing/Rendering.cpp
    testing/Win32HostWindow.cpp tests/binding/BindingTest.cpp tests/windows/WindowsTest.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND TESSARY_WINDOWS_TEST_SOURCES tests/windows/MisalignedCall.cpp)
endif()
# The VST3 host is built on the SDK's interface headers in the framework's copy, and the three files of
# the SDK that define the interfaces' ids.
set(TESSARY_VST3_SDK ${TESSARY_MINGW_JUCE}/modules/juce_audio_processors/format_types/VST3_SDK)
set(TESSARY_VST3_SDK_SOURCES ${TESSARY_VST3_SDK}/pluginterfaces/base/funknown.cpp
    ${TESSARY_VST3_SDK}/pluginterfaces/base/coreiids.cpp ${TESSARY_VST3_SDK}/public.sdk/source/vst/vstinitiids.cpp)
add_executable(windows_tests ${TESSARY_WINDOWS_TEST_SOURCES} ${TESSARY_VST3_SDK_SOURCES})
tessary_warnings(${TESSARY_WINDOWS_TEST_SOURCES})
target_include_directories(windows_tests PRIVATE ${CMAKE_SOURCE_DIR} ${TESSARY_GENERATED_FOLDER})
target_include_directories(windows_tests SYSTEM PRIVATE ${TESSARY_VST3_SDK})
target_link_libraries(windows_tests PRIVATE gtest gtest_main version)
target_compile_definitions(windows_tests PRIVATE TESSARY_MODULE_PATH="$<TARGET_FILE:Tessary>"
                           TESSARY_LINUX_RENDERING="${TESSARY_LINUX_RENDERING}"
                           TESSARY_VST3_PATH="$<TARGET_FILE:tessary_core_VST3>"
                           TESSARY_LINUX_VST3_STATE="${CMAKE_SOURCE_DIR}/tests/windows/fixtures/linux-vst3-state.bin")
add_dependencies(windows_tests Tessary tessary_core_VST3)
# The standalone program is built for 64-bit Windows only.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    target_compile_definitions(windows_tests PRIVATE TESSARY_STANDALONE_PATH="$<TARGET_FILE:tessary_core_Standalone>")
    add_dependencies(windows_tests tessary_core_Standalone)
endif()
