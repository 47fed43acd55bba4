// The kernel set the plug-in runs by default: the CPU's best, or SSE2 when TESSARY_KERNELS=sse2 was in the
// environment as the plug-in was loaded. ctest runs this once as it is and once with the switch.

#include "dsp/EchoKernels.h"
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

TEST(KernelChoice, TheSwitchKeepsEveryCpuOnSse2AndOtherwiseTheBestSetRuns)
{
    const char* asked = std::getenv("TESSARY_KERNELS");
    const bool sse2Asked = asked != nullptr && std::string(asked) == "sse2";
    const auto expected =
        sse2Asked || !echo::isSupported(echo::Path::avx2) ? echo::Path::sse2 : echo::Path::avx2;
    EXPECT_EQ(echo::defaultPath(), expected) << "TESSARY_KERNELS=" << (asked != nullptr ? asked : "(unset)");
}
