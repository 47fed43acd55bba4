# Shared part of the MinGW-w64 toolchain files: set TESSARY_MINGW_TRIPLET and TESSARY_MINGW_FLAGS first.
# Also used for the image libraries built from Debian's sources, so everything in a DLL is compiled alike.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TESSARY_MINGW_TRIPLET})

# The posix thread model: the win32 one has no std::mutex, which the framework needs.
set(CMAKE_C_COMPILER ${TESSARY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSARY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSARY_MINGW_TRIPLET}-windres)
set(CMAKE_C_FLAGS_INIT "${TESSARY_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TESSARY_MINGW_FLAGS}")
# Static runtime: a host's process has no winpthread, libgcc or libstdc++ DLL to offer.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${TESSARY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
