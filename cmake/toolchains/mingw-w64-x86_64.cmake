# 64-bit Windows with Debian's MinGW-w64 (posix thread model).
set(TESSARY_MINGW_TRIPLET x86_64-w64-mingw32)
set(TESSARY_MINGW_FLAGS "")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
