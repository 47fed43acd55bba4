#include "dsp/EchoKernels.h"

#include <atomic>

namespace echo
{
namespace
{
bool hasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

const Kernels& best() noexcept
{
    return hasAvx2() ? avx2Kernels() : sse2Kernels();
}

// Set once by the first block (any thread gets the same answer), or by use().
std::atomic<const Kernels*> chosen{nullptr};
} // namespace

bool isSupported(Path path) noexcept
{
    return path == Path::sse2 || hasAvx2();
}

const Kernels& kernels() noexcept
{
    const Kernels* set = chosen.load(std::memory_order_relaxed);
    if (set == nullptr)
    {
        set = &best();
        chosen.store(set, std::memory_order_relaxed);
    }
    return *set;
}

bool use(Path path) noexcept
{
    if (!isSupported(path))
        return false;
    chosen.store(path == Path::avx2 ? &avx2Kernels() : &sse2Kernels(), std::memory_order_relaxed);
    return true;
}
} // namespace echo
