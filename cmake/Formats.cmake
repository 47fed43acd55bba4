# The formats on top of the core library: our VST2 module, on Linux our LV2 binary, and what the framework's
# VST3 and Standalone clients (made by juce_add_plugin in cmake/Core.cmake) need beyond the framework's own.

# The VST2 module: the binding and the two entry points, nothing else exported. For Windows,
# cmake/WindowsModule.cmake links it as a DLL.
set(TESSARY_VST2_SOURCES plugin/Vst2Binding.cpp plugin/Vst2Entry.cpp)
add_library(Tessary MODULE ${TESSARY_VST2_SOURCES})
tessary_warnings(${TESSARY_VST2_SOURCES})
target_link_libraries(Tessary PRIVATE tessary_core)
set_target_properties(Tessary PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vst2)

if(NOT WIN32)
    # Our own modules, the VST2 one and the LV2 one, keep the libraries they carry to themselves and bind to them.
    set(TESSARY_MODULE_LINK_OPTIONS -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)
    target_link_options(Tessary PRIVATE ${TESSARY_MODULE_LINK_OPTIONS})

    # The framework's VST3 client exports its format's entry points only (cmake/exports-vst3.map): none of the
    # framework's symbols, of the LV2 hosting libraries the shared code carries or of the C++ library's
    # templates its wrapper instantiates.
    target_link_options(tessary_core_VST3 PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/exports-vst3.map)
    set_property(TARGET tessary_core_VST3 APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/exports-vst3.map)

    # Our LV2 binding: the stereo and the mono plug-in and the editor's X11 UI in one binary, which exports the
    # two descriptors only, in build/LV2/Tessary.lv2 beside the Turtle written from the parameter table.
    set(TESSARY_LV2_BUNDLE ${CMAKE_BINARY_DIR}/LV2/${PROJECT_NAME}.lv2)
    set(TESSARY_LV2_DEFINITIONS TESSARY_LV2_URI="${TESSARY_LV2_URI}")
    set(TESSARY_LV2_SOURCES plugin/Lv2Plugin.cpp plugin/Lv2Ui.cpp)
    add_library(tessary_lv2 MODULE ${TESSARY_LV2_SOURCES})
    tessary_warnings(${TESSARY_LV2_SOURCES})
    target_link_libraries(tessary_lv2 PRIVATE tessary_core)
    target_compile_definitions(tessary_lv2 PRIVATE ${TESSARY_LV2_DEFINITIONS})
    set(TESSARY_LV2_EXPORTS ${CMAKE_CURRENT_LIST_DIR}/exports-lv2.map)
    target_link_options(tessary_lv2 PRIVATE ${TESSARY_MODULE_LINK_OPTIONS}
                        -Wl,--version-script=${TESSARY_LV2_EXPORTS})
    set_property(TARGET tessary_lv2 APPEND PROPERTY LINK_DEPENDS ${TESSARY_LV2_EXPORTS})
    set_target_properties(tessary_lv2 PROPERTIES OUTPUT_NAME ${PROJECT_NAME}
                          LIBRARY_OUTPUT_DIRECTORY ${TESSARY_LV2_BUNDLE})

    # The bundle's Turtle, from the one parameter table and the project's identity (plugin/Lv2Turtle.cpp).
    add_executable(tessary-lv2-turtle plugin/Lv2Turtle.cpp)
    tessary_warnings(plugin/Lv2Turtle.cpp)
    target_link_libraries(tessary-lv2-turtle PRIVATE tessary_core)
    target_compile_definitions(tessary-lv2-turtle PRIVATE ${TESSARY_LV2_DEFINITIONS}
        TESSARY_DESCRIPTION="${PROJECT_DESCRIPTION}" TESSARY_VENDOR_WEBSITE="${TESSARY_VENDOR_WEBSITE}"
        TESSARY_VENDOR_EMAIL="${TESSARY_VENDOR_EMAIL}")
    set(TESSARY_LV2_TURTLE ${TESSARY_LV2_BUNDLE}/manifest.ttl ${TESSARY_LV2_BUNDLE}/dsp.ttl
        ${TESSARY_LV2_BUNDLE}/ui.ttl)
    add_custom_command(OUTPUT ${TESSARY_LV2_TURTLE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${TESSARY_LV2_BUNDLE}
        COMMAND tessary-lv2-turtle ${TESSARY_LV2_BUNDLE}
        DEPENDS tessary-lv2-turtle
        VERBATIM)
    add_custom_target(tessary_lv2_turtle DEPENDS ${TESSARY_LV2_TURTLE})
    add_dependencies(tessary_lv2 tessary_lv2_turtle)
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
