# One library holds the framework modules and all plug-in code (TESSARY_SOURCES); every format, tool and test
# links it. It is also the shared code of the framework's own VST3 and Standalone clients: each client
# target compiles only its format's wrapper on top of it, so the modules are compiled once.
set(TESSARY_JUCE_MODULES juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
    juce_audio_utils)

juce_add_plugin(tessary_core
    PRODUCT_NAME ${PROJECT_NAME}
    PLUGIN_NAME ${PROJECT_NAME}
    DESCRIPTION ${PROJECT_DESCRIPTION}
    COMPANY_NAME ${TESSARY_VENDOR}
    COMPANY_WEBSITE ${TESSARY_VENDOR_WEBSITE}
    COMPANY_EMAIL ${TESSARY_VENDOR_EMAIL}
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE ${TESSARY_MANUFACTURER_CODE}
    PLUGIN_CODE ${TESSARY_PLUGIN_CODE}
    FORMATS ${TESSARY_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Delay)
target_sources(tessary_core PRIVATE ${TESSARY_SOURCES})
tessary_warnings(${TESSARY_SOURCES})
# The baseline kernels pass AVX-sized vectors between their own internal functions only; the ABI note on
# that is moot.
set_property(SOURCE dsp/EchoKernelsSse2.cpp APPEND PROPERTY COMPILE_OPTIONS -Wno-psabi)
if(MINGW)
    # 64-bit Windows keeps the stack 16-byte aligned, which GCC's 32-byte AVX spills would assume more of:
    # the assembler makes every aligned vector move an unaligned one.
    set_property(SOURCE dsp/EchoKernelsAvx2.cpp APPEND PROPERTY COMPILE_OPTIONS -Wa,-muse-unaligned-vector-move)
endif()

# The identity the code reads (processor/Identity.h), made from the project's at every configure.
set(TESSARY_GENERATED_FOLDER ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Identity.h.in ${TESSARY_GENERATED_FOLDER}/processor/ProjectIdentity.h @ONLY)
target_include_directories(tessary_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${TESSARY_GENERATED_FOLDER})

foreach(module IN LISTS TESSARY_JUCE_MODULES)
    target_link_libraries(tessary_core PRIVATE ${module})
    target_include_directories(tessary_core SYSTEM PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(tessary_core PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_compile_definitions(tessary_core PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # Our VST2 chunk is our own, not the one the framework's replacement scheme expects.
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Ogg Vorbis and MP3 are not offered.
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    $<$<CONFIG:Debug>:JUCE_DEBUG=1>)
target_link_libraries(tessary_core PRIVATE juce::juce_recommended_config_flags)
# The build tree holds every format side by side: vst2/, VST3/, LV2/ and Standalone/.
set_target_properties(tessary_core PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(WIN32)
    # FLAC, the hosting of other formats and the image libraries for Windows (cmake/Windows.cmake).
    tessary_windows_core(tessary_core)
else()
    target_compile_definitions(tessary_core PUBLIC
        # The tests load the VST3 and LV2 bundles through the framework's own hosting.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        # The standalone program plays through ALSA, and through JACK where a server runs.
        JUCE_ALSA=1
        JUCE_JACK=1
        # FLAC through Debian's libFLAC.
        JUCE_USE_FLAC=1
        JUCE_INCLUDE_FLAC_CODE=0)
    # Debian builds the framework against the system image libraries and libFLAC.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
    target_link_libraries(tessary_core PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::FLAC)
    if(TESSARY_SANITIZE)
        # The framework's FLAC reader widens samples by shifting negative values left. Every compiler we build
        # with does the two's-complement shift, so that one check is off for the audio formats module.
        get_target_property(TESSARY_FORMATS_MODULE_PATH juce::juce_audio_formats INTERFACE_JUCE_MODULE_PATH)
        set_source_files_properties(${TESSARY_FORMATS_MODULE_PATH}/juce_audio_formats/juce_audio_formats.cpp
                                    PROPERTIES COMPILE_OPTIONS -fno-sanitize=shift-base)
    endif()
endif()
