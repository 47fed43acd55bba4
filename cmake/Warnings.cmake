# Warnings for our own sources; the framework's sources are compiled as they come.
set(TESSARY_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Woverloaded-virtual -Wold-style-cast -Wnull-dereference)
function(tessary_warnings)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${TESSARY_WARNINGS})
endfunction()
