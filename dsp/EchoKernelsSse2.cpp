// The baseline set: SSE2, which every x86-64 CPU and every CPU the 32-bit module supports has.

#include "dsp/EchoKernels.h"
#include "dsp/EchoStep.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(32)));

Doubles widen(Floats v) noexcept
{
    return __builtin_convertvector(v, Doubles);
}

Floats narrow(Doubles v) noexcept
{
    return __builtin_convertvector(v, Floats);
}

Doubles multiplyAdd(Doubles a, double b, Doubles c) noexcept
{
    return a * b + c;
}

#include "dsp/EchoKernelsBody.h"
} // namespace

const echo::Kernels& echo::sse2Kernels() noexcept
{
    return kernelSet;
}
