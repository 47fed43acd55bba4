#pragma once
// The VST2 module under test, as the build made it, or the file TESSARY_MODULE names (an installed copy):
// loaded once per test program through its entry point, as a host loads it, and kept for the program's life.

#include "testing/Vst2Host.h"
#include <cstdlib>

namespace tessary::test
{
inline const char* modulePath()
{
    const char* named = std::getenv("TESSARY_MODULE");
    return named != nullptr && *named != '\0' ? named : TESSARY_MODULE_PATH;
}

inline const host::Vst2Module& module()
{
    static const host::Vst2Module loaded(modulePath());
    return loaded;
}
} // namespace tessary::test
