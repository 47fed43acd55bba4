# Where Linux hosts look, under the home folder unless another prefix is given (README: Install):
# .vst, .vst3, .lv2 and .local/bin.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}" CACHE PATH "Install prefix: the home folder" FORCE)
endif()
install(TARGETS Tessary LIBRARY DESTINATION .vst)
install(DIRECTORY ${CMAKE_BINARY_DIR}/VST3/${PROJECT_NAME}.vst3 DESTINATION .vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY ${CMAKE_BINARY_DIR}/LV2/${PROJECT_NAME}.lv2 DESTINATION .lv2 USE_SOURCE_PERMISSIONS)
install(TARGETS tessary_core_Standalone tessary-render RUNTIME DESTINATION .local/bin)
