# The programs around the plug-in, for Linux: the artwork generator, the command-line host and the offline
# renderer on the module's C interface, and the X11 host of the editor, on the host library (testing/).

# Redraws the editor's pictures into resources/images and resources/Artwork.cpp (README: Artwork).
add_executable(tessary-artwork EXCLUDE_FROM_ALL resources/ArtworkGenerator.cpp)
tessary_warnings(resources/ArtworkGenerator.cpp)
target_link_libraries(tessary-artwork PRIVATE tessary_core)

# Command-line host on the same C interface the hosts use (the host library: testing/).
add_executable(tessary-host tools/TessaryHost.cpp)
tessary_warnings(tools/TessaryHost.cpp)
target_link_libraries(tessary-host PRIVATE tessary_host)
add_dependencies(tessary-host Tessary)
target_compile_definitions(tessary-host PRIVATE TESSARY_DEFAULT_MODULE="$<TARGET_FILE:Tessary>")

# Renders a passage through the module for another build to reproduce: the Windows tests compare with it.
add_executable(tessary-reference tools/RenderReference.cpp)
tessary_warnings(tools/RenderReference.cpp)
target_link_libraries(tessary-reference PRIVATE tessary_host)

# Offline renderer: audio files through the VST2 module, with the framework's audio formats and graphics.
set(TESSARY_RENDER_SOURCES tools/TessaryRender.cpp tools/render/RenderOptions.cpp tools/render/RenderPlot.cpp
    tools/render/DemoPhrase.cpp)
# Audio files read and written block by block: the layout checked against the file, integers exact.
list(APPEND TESSARY_RENDER_SOURCES tools/render/AudioFileReader.cpp tools/render/AudioFileWriter.cpp)
add_executable(tessary-render ${TESSARY_RENDER_SOURCES})
tessary_warnings(${TESSARY_RENDER_SOURCES})
target_link_libraries(tessary-render PRIVATE tessary_core tessary_host)
add_dependencies(tessary-render Tessary)

# The renderer's rate change, streamed through Debian's libsoxr; its unit test links it alone.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
add_library(tessary_resampler STATIC tools/render/Resampler.cpp)
tessary_warnings(tools/render/Resampler.cpp)
target_include_directories(tessary_resampler PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessary_resampler PUBLIC PkgConfig::SOXR)
target_link_libraries(tessary-render PRIVATE tessary_resampler)

# Opens the editor through the module in an X window for a while: screenshots (scripts/screenshot.sh) and CPU.
find_package(PNG REQUIRED)
add_executable(editor_host tools/EditorHost.cpp)
tessary_warnings(tools/EditorHost.cpp)
target_link_libraries(editor_host PRIVATE tessary_x11_host PNG::PNG Threads::Threads)
target_compile_definitions(editor_host PRIVATE TESSARY_MODULE_PATH="$<TARGET_FILE:Tessary>")
add_dependencies(editor_host Tessary)
