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

#include "dsp/EchoStep.h"

namespace
{
using Floats = __m128;
using Doubles = __m256d;

// GCC's generic conversion of four lanes splits into halves; the instructions take all four at once.
Doubles widen(Floats v) noexcept
{
    return _mm256_cvtps_pd(v);
}

Floats narrow(Doubles v) noexcept
{
    return _mm256_cvtpd_ps(v);
}

Doubles multiplyAdd(Doubles a, double b, Doubles c) noexcept
{
    return _mm256_fmadd_pd(a, _mm256_set1_pd(b), c);
}

#include "dsp/EchoKernelsBody.h"
} // namespace

const echo::Kernels& echo::avx2Kernels() noexcept
{
    return kernelSet;
}
