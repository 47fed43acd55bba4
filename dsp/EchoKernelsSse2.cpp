// The baseline set: SSE2, which every x86-64 CPU and every CPU the 32-bit module supports has.

#include "dsp/EchoKernels.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using MultiplyAddOperand = double __attribute__((vector_size(32)));

MultiplyAddOperand multiplyAdd(MultiplyAddOperand a, double b, MultiplyAddOperand c) noexcept
{
    return a * b + c;
}

#include "dsp/EchoKernelsBody.h"
} // namespace

const echo::Kernels& echo::sse2Kernels() noexcept
{
    return kernelSet;
}
