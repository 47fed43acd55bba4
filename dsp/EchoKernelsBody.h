// The one source of the echo kernels, compiled once per instruction set. Each including file has included
// <algorithm>, <cmath>, <cstdint>, <cstring>, <limits> and dsp/EchoKernels.h, chosen the target, included
// dsp/EchoStep.h, opened an unnamed namespace (so the sets never merge at link time), and defined the vector
// types Floats (four floats) and Doubles (four doubles) with widen, narrow and multiplyAdd in the
// instructions of its set. No include guard: it is meant to be included more than once in a program, once per
// file. The tone step, the hardest part, has a file of its own, dsp/ToneKernelBody.h, with the reasoning
// behind it.
//
// GCC's vector types keep every operation an IEEE operation on each lane, so a lane rounds exactly as the
// per-sample flow's scalar code does (with contraction off, as the whole project builds).

using Ints = int __attribute__((vector_size(16)));
static_assert(sizeof(Floats) / sizeof(float) == echo::vectorLanes);

// Loads and stores typed as floats, so the compiler knows they cannot change the run's own fields.
using UnalignedFloats = float __attribute__((vector_size(16), aligned(4)));

Floats load(const float* samples) noexcept
{
    return *reinterpret_cast<const UnalignedFloats*>(samples);
}

// The first available samples, zeros after them: the end of a host buffer, which has no padding.
Floats loadAtMost(const float* samples, int available) noexcept
{
    if (available >= echo::vectorLanes)
        return load(samples);
    Floats v{};
    for (int i = 0; i < available; ++i)
        v[i] = samples[i];
    return v;
}

void store(float* samples, Floats v) noexcept
{
    *reinterpret_cast<UnalignedFloats*>(samples) = v;
}

// The echo step and the width stage on four lanes, in the instructions of this set.
struct VectorOps
{
    using Narrow = Floats;
    using Wide = Doubles;
    static Doubles widen(Floats v) noexcept { return ::widen(v); }
    static Floats narrow(Doubles v) noexcept { return ::narrow(v); }
    static Doubles multiplyAdd(Doubles a, double b, Doubles c) noexcept { return ::multiplyAdd(a, b, c); }
};

using VectorStep = echo::EchoStep<VectorOps>;
using VectorWidth = echo::WidthStage<VectorOps>;

#include "dsp/ToneKernelBody.h"

// The larger of each lane's magnitude and most so far; x > m ? x : m keeps m when x is a NaN. The magnitude
// is the sample with its sign bit cleared, one instruction (a -0 becomes +0, never the larger either way).
Floats mostOf(Floats samples, Floats most) noexcept
{
    Ints bits;
    std::memcpy(&bits, &samples, sizeof bits);
    bits &= 0x7fffffff;
    Floats magnitude;
    std::memcpy(&magnitude, &bits, sizeof magnitude);
    return magnitude > most ? magnitude : most;
}

float largestLane(Floats most) noexcept
{
    float result = 0.0f;
    for (int lane = 0; lane < echo::vectorLanes; ++lane)
        result = most[lane] > result ? most[lane] : result;
    return result;
}

// Each lane as it is when it is a number, else 0: what a line may take. x - x is 0 for every number and NaN
// for an infinity or a NaN, so one subtraction and one comparison tell them apart.
Floats numbersOrZeros(Floats samples) noexcept
{
    return samples - samples == 0.0f ? samples : Floats{};
}

// Samples i to i + 3 of a run. Every load of a sample comes before the stores of the same samples, so the
// outputs may be the inputs' own arrays (the host buffer, the line itself).
void echoGroup(const echo::EchoRun& run, int i, Floats& leftMost, Floats& rightMost) noexcept
{
    const Doubles delayedLeft = widen(load(run.delayedLeft + i));
    const Doubles nextDelayedLeft = widen(load(run.delayedLeft + i + 1));
    const Doubles delayedRight = widen(load(run.delayedRight + i));
    const Doubles inLeft = widen(load(run.inLeft + i));
    const Doubles inRight = widen(load(run.inRight + i));
    const Doubles leftFirst = widen(load(run.leftFirst + i));
    const Doubles leftSecond = widen(load(run.leftSecond + i));
    const Doubles rightFirst = widen(load(run.rightFirst + i));
    const Doubles rightSecond = widen(load(run.rightSecond + i));

    const Floats outLeft = VectorStep::output(run.mix, delayedLeft, inLeft);
    const Floats outRight = VectorStep::output(run.mix, delayedRight, inRight);
    store(run.outLeft + i, outLeft);
    store(run.outRight + i, outRight);
    leftMost = mostOf(outLeft, leftMost);
    rightMost = mostOf(outRight, rightMost);

    store(run.writeLeft + i,
          numbersOrZeros(VectorStep::leftWrite(run.mix, leftFirst, delayedLeft, rightFirst, delayedRight)));
    // The stretch's reads come before its writes, so the left line after its write is the next read.
    store(run.writeRight + i, numbersOrZeros(VectorStep::rightWrite(run.mix, leftSecond, nextDelayedLeft,
                                                                    rightSecond, delayedRight)));
}

void echoes(const echo::EchoRun& given) noexcept
{
    const echo::EchoRun run = given;
    const int whole = run.count / echo::vectorLanes * echo::vectorLanes;
    Floats leftMost{}, rightMost{};
    for (int i = 0; i < whole; i += echo::vectorLanes)
        echoGroup(run, i, leftMost, rightMost);
    const int rest = run.count - whole;
    if (rest == 0)
    {
        run.loudest[0] = largestLane(leftMost);
        run.loudest[1] = largestLane(rightMost);
        return;
    }

    // The last few samples through a group of local copies, so nothing past the run is touched.
    constexpr int lanes = echo::vectorLanes;
    alignas(16) float local[8][lanes + 1] = {};
    const auto copy = [rest](const float* from, float* to, int extra)
    { std::memcpy(to, from, sizeof(float) * static_cast<std::size_t>(rest + extra)); };
    copy(run.inLeft + whole, local[0], 0);
    copy(run.inRight + whole, local[1], 0);
    copy(run.delayedLeft + whole, local[2], 1);
    copy(run.delayedRight + whole, local[3], 0);
    echo::EchoRun tail = run;
    tail.inLeft = local[0];
    tail.inRight = local[1];
    tail.delayedLeft = local[2];
    tail.delayedRight = local[3];
    tail.leftFirst += whole;
    tail.leftSecond += whole;
    tail.rightFirst += whole;
    tail.rightSecond += whole;
    tail.outLeft = local[4];
    tail.outRight = local[5];
    tail.writeLeft = local[6];
    tail.writeRight = local[7];
    // Only the lanes of the run count towards the peaks (the one after them holds the next echo).
    Floats unusedMost{};
    echoGroup(tail, 0, unusedMost, unusedMost);
    for (int lane = rest; lane < lanes; ++lane)
        local[4][lane] = local[5][lane] = 0.0f;
    run.loudest[0] = largestLane(mostOf(load(local[4]), leftMost));
    run.loudest[1] = largestLane(mostOf(load(local[5]), rightMost));
    copy(local[4], run.outLeft + whole, 0);
    copy(local[5], run.outRight + whole, 0);
    copy(local[6], run.writeLeft + whole, 0);
    copy(local[7], run.writeRight + whole, 0);
}

float loudest(const float* samples, int count) noexcept
{
    Floats most{};
    int i = 0;
    for (; i + echo::vectorLanes <= count; i += echo::vectorLanes)
        most = mostOf(load(samples + i), most);
    float result = largestLane(most);
    for (; i < count; ++i)
    {
        const float magnitude = std::fabs(samples[i]);
        result = magnitude > result ? magnitude : result;
    }
    return result;
}

const echo::Kernels kernelSet{tone, echoes, loudest};
