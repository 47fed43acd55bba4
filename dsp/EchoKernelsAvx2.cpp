// The set for CPUs with AVX2 and FMA, chosen at run time. Everything defined below the target pragma is
// compiled for those CPUs only; the headers above it are not, so no inline function of theirs is emitted
// with instructions an older CPU lacks.

#include "dsp/EchoKernels.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>

#pragma GCC target("avx2,fma")

namespace
{
__m256d multiplyAdd(__m256d a, double b, __m256d c) noexcept
{
    return _mm256_fmadd_pd(a, _mm256_set1_pd(b), c);
}

#include "dsp/EchoKernelsBody.h"
} // namespace

const echo::Kernels& echo::avx2Kernels() noexcept
{
    return kernelSet;
}
