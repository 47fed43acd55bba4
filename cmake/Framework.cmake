# The framework: Debian's package on Linux; for Windows a copy adapted to MinGW, with image libraries built
# for Windows and no format of the framework's (cmake/Windows.cmake).
if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/Windows.cmake)
else()
    find_package(JUCE CONFIG REQUIRED)
    # LV2 is ours (plugin/Lv2*.cpp, cmake/Formats.cmake).
    set(TESSARY_FORMATS VST3 Standalone)
endif()
if(VST3 IN_LIST TESSARY_FORMATS)
    # The VST3 client from a copy of the framework's, which treats a state with a damaged trailer as damaged.
    include(${CMAKE_CURRENT_LIST_DIR}/Vst3Client.cmake)
endif()
find_package(Threads REQUIRED)
