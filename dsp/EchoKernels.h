#pragma once

#include "dsp/EchoMix.h"
#include "dsp/OnePoleLowpass.h"

// The echo flow's steps in block form, one set per instruction set; the set is chosen the
// first time it is asked for. Every set computes exactly what the per-sample flow computes: the same
// float and double operations in the same order on each sample, only several samples at a time.
namespace echo
{
// Lanes of the widest vector step: chunk buffers are padded to a multiple of it, so a step may read and
// write past its count, never past the padding.
inline constexpr int vectorLanes = 4;

// Longest run of samples the tone step takes at once.
inline constexpr int toneSpanLength = 512;

// A long run of the filters is cut into this many segments per channel, run side by side from a guessed
// memory and checked where each meets the one before it; a segment takes at most toneLaneSteps steps.
inline constexpr int toneLanes = 8;
inline constexpr int toneLaneSteps = 128;

// Room past the end of a run that the tone step may fill with numbers of no use.
inline constexpr int tonePadding = 32;

// Working room of the tone step: two drive arrays and six segment arrays.
inline constexpr int toneScratchLength = 2 * (toneSpanLength + tonePadding) + 6 * toneLanes * toneLaneSteps;

constexpr int paddedLength(int count) noexcept
{
    return (count + vectorLanes - 1) / vectorLanes * vectorLanes;
}

// The width stage and both filter steps of every sample of a run: first and second output of each channel's
// filter. The filters are given by value: their memory after the run is the last second output. The output
// arrays hold count + tonePadding samples, the scratch toneScratchLength.
struct ToneRun
{
    const float* left = nullptr;
    const float* right = nullptr;
    int count = 0;
    float width = 0.0f;
    OnePoleLowpass::Kernel leftTone{}, rightTone{};
    float* leftFirst = nullptr;
    float* leftSecond = nullptr;
    float* rightFirst = nullptr;
    float* rightSecond = nullptr;
    float* scratch = nullptr;
};

// One stretch of the echo flow whose line reads do not depend on its own line writes, count samples
// exactly: delayedLeft holds one sample more (the left line's read after its write, the next sample's echo),
// the tone arrays are padded. An output array may be the array its values replace: the host buffer for the
// output, the line itself for its writes.
struct EchoRun
{
    int count = 0;
    Mix mix;
    const float* inLeft = nullptr;
    const float* inRight = nullptr;
    const float* delayedLeft = nullptr;
    const float* delayedRight = nullptr;
    const float* leftFirst = nullptr;
    const float* leftSecond = nullptr;
    const float* rightFirst = nullptr;
    const float* rightSecond = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    float* writeLeft = nullptr;
    float* writeRight = nullptr;
    // Largest magnitude of the left and the right output (0 for none; NaNs passed over).
    float* loudest = nullptr;
};

struct Kernels
{
    void (*tone)(const ToneRun& run) noexcept;
    void (*echo)(const EchoRun& run) noexcept;
    // Largest magnitude of count samples (0 for none); NaNs are passed over, as the meter passes them.
    float (*loudest)(const float* samples, int count) noexcept;
};

enum class Path
{
    sse2,
    avx2
};

bool isSupported(Path path) noexcept;

// The set kernels() answers unless use() chose another: the CPU's best, or SSE2 when the environment held
// TESSARY_KERNELS=sse2 as the plug-in was loaded.
Path defaultPath() noexcept;

// The set in use: defaultPath()'s, unless use() chose another.
const Kernels& kernels() noexcept;

// Makes every later kernels() call answer the given set (tests run each path the CPU has). Returns false,
// changing nothing, when the CPU lacks it.
bool use(Path path) noexcept;

// The sets themselves, one per file, each compiled for its instruction set.
const Kernels& sse2Kernels() noexcept;
const Kernels& avx2Kernels() noexcept;
} // namespace echo
