#include "dsp/EchoKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace echo
{
namespace
{
bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// TESSARY_KERNELS=sse2 in the environment keeps a CPU with AVX2 on the SSE2 set, so both sets can be run
// through the built plug-in on one machine. Read once, when the plug-in is loaded.
const bool sse2Asked = []
{
    const char* asked = std::getenv("TESSARY_KERNELS");
    return asked != nullptr && std::strcmp(asked, "sse2") == 0;
}();

const Kernels& setFor(Path path) noexcept
{
    return path == Path::avx2 ? avx2Kernels() : sse2Kernels();
}

// Set once by the first block (any thread gets the same answer), or by use().
std::atomic<const Kernels*> chosen{nullptr};
} // namespace

bool isSupported(Path path) noexcept
{
    return path == Path::sse2 || hasAvx2();
}

Path defaultPath() noexcept
{
    return hasAvx2() && !sse2Asked ? Path::avx2 : Path::sse2;
}

const Kernels& kernels() noexcept
{
    const Kernels* set = chosen.load(std::memory_order_relaxed);
    if (set == nullptr)
    {
        set = &setFor(defaultPath());
        chosen.store(set, std::memory_order_relaxed);
    }
    return *set;
}

bool use(Path path) noexcept
{
    if (!isSupported(path))
        return false;
    chosen.store(&setFor(path), std::memory_order_relaxed);
    return true;
}
} // namespace echo
