# 32-bit Windows with Debian's MinGW-w64 (posix thread model).
set(TESSARY_MINGW_TRIPLET i686-w64-mingw32)
# SSE2 arithmetic instead of the x87 unit, so intermediates round as on the 64-bit builds; stack
# realignment because a 32-bit host may call the entry points with only 4-byte alignment.
set(TESSARY_MINGW_FLAGS "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
