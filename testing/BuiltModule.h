#pragma once
// The VST2 module under test, as the build made it: loaded once per test program through its entry point,
// as a host loads it, and kept for the program's life.

#include "testing/Vst2Host.h"

namespace tessary::test
{
inline const host::Vst2Module& module()
{
    static const host::Vst2Module loaded(TESSARY_MODULE_PATH);
    return loaded;
}
} // namespace tessary::test
