# The programs around the plug-in, for Linux: the artwork generator, the command-line host and the offline
# renderer on the module's C interface, and the X11 host of the editor.

# Redraws the editor's pictures into resources/images and resources/Artwork.cpp (README: Artwork).
add_executable(tessary-artwork EXCLUDE_FROM_ALL resources/ArtworkGenerator.cpp)
tessary_warnings(resources/ArtworkGenerator.cpp)
target_link_libraries(tessary-artwork PRIVATE tessary_core)

# Command-line host on the same C interface the hosts use.
set(TESSARY_HOST_SOURCES tools/host/Vst2Host.cpp tools/host/Rendering.cpp)
add_library(tessary_host STATIC ${TESSARY_HOST_SOURCES})
tessary_warnings(${TESSARY_HOST_SOURCES})
# The identity (processor/Identity.h) is the programs' and the tests' too: the panel's size, the names.
target_include_directories(tessary_host PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${TESSARY_GENERATED_FOLDER})
target_link_libraries(tessary_host PUBLIC ${CMAKE_DL_LIBS})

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
add_executable(tessary-render ${TESSARY_RENDER_SOURCES})
tessary_warnings(${TESSARY_RENDER_SOURCES})
target_link_libraries(tessary-render PRIVATE tessary_core tessary_host)
add_dependencies(tessary-render Tessary)

# The host's side of an editor on Linux: a private Xvfb with pinned fonts and an X11 window to embed the
# editor in, grab its pixels and click it. The editor tests and editor-host share it.
find_package(X11 REQUIRED)
find_package(PNG REQUIRED)
find_path(TESSARY_FONT_FOLDER DejaVuSans.ttf PATHS /usr/share/fonts PATH_SUFFIXES truetype/dejavu REQUIRED)
set(TESSARY_X11_HOST_SOURCES tools/host/X11HostWindow.cpp tools/host/XvfbServer.cpp)
add_library(tessary_x11_host STATIC ${TESSARY_X11_HOST_SOURCES})
tessary_warnings(${TESSARY_X11_HOST_SOURCES})
target_compile_definitions(tessary_x11_host PRIVATE TESSARY_FONT_FOLDER="${TESSARY_FONT_FOLDER}")
target_link_libraries(tessary_x11_host PUBLIC tessary_host X11::X11 X11::Xtst X11::Xdamage)

# Opens the editor through the module in an X window for a while: screenshots (scripts/screenshot.sh) and CPU.
add_executable(editor_host tools/EditorHost.cpp)
tessary_warnings(tools/EditorHost.cpp)
target_link_libraries(editor_host PRIVATE tessary_x11_host PNG::PNG Threads::Threads)
target_compile_definitions(editor_host PRIVATE TESSARY_MODULE_PATH="$<TARGET_FILE:Tessary>")
add_dependencies(editor_host Tessary)
