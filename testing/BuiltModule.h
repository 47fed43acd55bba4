#pragma once
// The VST2 module under test, as the build made it, or the file TESSARY_MODULE names (an installed copy):
// loaded once per test program through its entry point, as a host loads it, and kept for the program's life.

#include "testing/Vst2Host.h"
#include <cstdlib>

namespace tessary::test
{
// The file the environment variable names, when it names one; otherwise the one the build made.
inline const char* namedOrBuilt(const char* variable, const char* built)
{
    const char* named = std::getenv(variable);
    return named != nullptr && *named != '\0' ? named : built;
}

inline const char* modulePath()
{
    return namedOrBuilt("TESSARY_MODULE", TESSARY_MODULE_PATH);
}

inline const host::Vst2Module& module()
{
    static const host::Vst2Module loaded(modulePath());
    return loaded;
}
} // namespace tessary::test
