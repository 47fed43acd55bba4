# The formats on top of the core library: our VST2 module, and on Linux what the framework's VST3, LV2 and
# Standalone clients (made by juce_add_plugin in cmake/Core.cmake) need beyond the framework's own.

# The VST2 module: the binding and the two entry points, nothing else exported. For Windows,
# cmake/WindowsModule.cmake links it as a DLL.
set(TESSARY_VST2_SOURCES plugin/Vst2Binding.cpp plugin/Vst2Entry.cpp)
add_library(Tessary MODULE ${TESSARY_VST2_SOURCES})
tessary_warnings(${TESSARY_VST2_SOURCES})
target_link_libraries(Tessary PRIVATE tessary_core)
set_target_properties(Tessary PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vst2)

if(NOT WIN32)
    target_link_options(Tessary PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)

    # The framework's VST3 and LV2 clients export their format's entry points only (cmake/exports-*.map):
    # none of the framework's symbols, of the LV2 hosting libraries the shared code carries or of the C++
    # library's templates their wrappers instantiate.
    foreach(format VST3 LV2)
        string(TOLOWER ${format} name)
        set(exports ${CMAKE_CURRENT_LIST_DIR}/exports-${name}.map)
        target_link_options(tessary_core_${format} PRIVATE -Wl,--version-script=${exports})
        set_property(TARGET tessary_core_${format} APPEND PROPERTY LINK_DEPENDS ${exports})
    endforeach()

    # LV2 hosts file the plug-in under its class, which the framework's Turtle leaves at lv2:Plugin: a delay.
    # Added to dsp.ttl after the framework's juce_lv2_helper has written it, at every link of the LV2 binary.
    set(TESSARY_LV2_CLASS_STEP ${CMAKE_CURRENT_LIST_DIR}/lv2-plugin-class.cmake)
    add_custom_command(TARGET tessary_core_LV2 POST_BUILD
        COMMAND ${CMAKE_COMMAND} -DTURTLE=$<TARGET_FILE_DIR:tessary_core_LV2>/dsp.ttl -DURI=${TESSARY_LV2_URI}
                -DCLASS=lv2:DelayPlugin -P ${TESSARY_LV2_CLASS_STEP}
        VERBATIM)
    set_property(TARGET tessary_core_LV2 APPEND PROPERTY LINK_DEPENDS ${TESSARY_LV2_CLASS_STEP})
endif()

# Our own application around the framework's standalone window: stereo with its input heard, JACK's
# channels kept in place, and one line on the terminal, also when there is no audio device. On Linux the
# program is tessary, on Windows Tessary.exe.
set(TESSARY_STANDALONE_SOURCES plugin/StandaloneApplication.cpp plugin/StandaloneJack.cpp)
target_sources(tessary_core_Standalone PRIVATE ${TESSARY_STANDALONE_SOURCES})
tessary_warnings(${TESSARY_STANDALONE_SOURCES})
target_compile_definitions(tessary_core_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)
if(NOT WIN32)
    set_target_properties(tessary_core_Standalone PROPERTIES OUTPUT_NAME tessary)
endif()
