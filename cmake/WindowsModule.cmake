# Windows builds with MinGW-w64: the DLL's linking and the Windows test host. Included from
# CMakeLists.txt after the module target; nothing after that inclusion is built for Windows.

# Static runtime (the toolchain's -static); the exports are the ones the entry points declare.
set_target_properties(Tessary PROPERTIES SUFFIX .dll)
target_link_options(Tessary PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined $<$<CONFIG:Release>:-s>)
target_sources(Tessary PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Tessary.def)
