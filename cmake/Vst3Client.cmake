# The framework's VST3 client, compiled from a copy of the framework's plug-in client module in the build tree
# with one change that bounds its reading of a saved state (cmake/juce-vst3-client.sh). Included wherever the
# VST3 client is built, after the framework's package is found.
get_target_property(TESSARY_JUCE_MODULES_FOLDER juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
set(TESSARY_VST3_CLIENT_COPY ${CMAKE_BINARY_DIR}/juce-vst3-client)
execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/juce-vst3-client.sh ${TESSARY_JUCE_MODULES_FOLDER}
                        ${TESSARY_VST3_CLIENT_COPY}
                COMMAND_ERROR_IS_FATAL ANY)
# Made again when the change or the framework's client changes.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/juce-vst3-client.sh
             ${TESSARY_JUCE_MODULES_FOLDER}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp)

# The VST3 client's one source, from the copy: its wrapper includes its neighbours there.
set(TESSARY_VST3_CLIENT_SOURCE juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp)
get_target_property(TESSARY_VST3_CLIENT_SOURCES juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND TESSARY_VST3_CLIENT_SOURCES ${TESSARY_JUCE_MODULES_FOLDER}/${TESSARY_VST3_CLIENT_SOURCE}
     TESSARY_VST3_CLIENT_INDEX)
if(TESSARY_VST3_CLIENT_INDEX LESS 0)
    message(FATAL_ERROR "The framework's VST3 client is not compiled from "
                        "${TESSARY_JUCE_MODULES_FOLDER}/${TESSARY_VST3_CLIENT_SOURCE}")
endif()
list(REMOVE_AT TESSARY_VST3_CLIENT_SOURCES ${TESSARY_VST3_CLIENT_INDEX})
list(INSERT TESSARY_VST3_CLIENT_SOURCES ${TESSARY_VST3_CLIENT_INDEX}
     ${TESSARY_VST3_CLIENT_COPY}/${TESSARY_VST3_CLIENT_SOURCE})
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${TESSARY_VST3_CLIENT_SOURCES})
