// The one source of the echo kernels, compiled once per instruction set: each including file has included
// <cstring> and dsp/EchoKernels.h, opened an unnamed namespace (so the sets never merge at link time), chosen
// the target and defined multiplyAdd. No include guard: it is meant to be included more than once in a
// program, once per file.
//
// GCC's vector types keep every operation an IEEE operation on each lane, so a lane rounds exactly as the
// per-sample flow's scalar code does (with contraction off, as the whole project builds).

using Floats = float __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(32)));
static_assert(sizeof(Floats) / sizeof(float) == echo::vectorLanes);

Floats load(const float* samples) noexcept
{
    Floats v;
    std::memcpy(&v, samples, sizeof v);
    return v;
}

// The first available samples, zeros after them: the end of a host buffer, which has no padding.
Floats loadAtMost(const float* samples, int available) noexcept
{
    if (available >= echo::vectorLanes)
        return load(samples);
    Floats v{};
    std::memcpy(&v, samples, sizeof(float) * static_cast<std::size_t>(available));
    return v;
}

void store(float* samples, Floats v) noexcept
{
    std::memcpy(samples, &v, sizeof v);
}

Doubles widen(Floats v) noexcept
{
    return __builtin_convertvector(v, Doubles);
}

Floats narrow(Doubles v) noexcept
{
    return __builtin_convertvector(v, Floats);
}

void tone(const echo::ToneRun& run) noexcept
{
    // The filters' input times their input gain: the part of each step that does not depend on the memory.
    alignas(32) float leftDrive[echo::toneSpanLength];
    alignas(32) float rightDrive[echo::toneSpanLength];
    const double half = 0.5;
    for (int i = 0; i < run.count; i += echo::vectorLanes)
    {
        const Floats left = loadAtMost(run.left + i, run.count - i);
        const Floats right = loadAtMost(run.right + i, run.count - i);
        const Floats mid = left + right;
        const Floats side = narrow(widen(left - right) * run.width);
        const Floats feedLeft = narrow((widen(mid) + widen(side)) * half);
        const Floats feedRight = narrow((widen(mid) - widen(side)) * half);
        store(leftDrive + i, run.leftTone.inputGain * feedLeft);
        store(rightDrive + i, run.rightTone.inputGain * feedRight);
    }

    // The serial part: each step rounds the memory's product and then the difference, twice per sample.
    float leftState = run.leftTone.state;
    float rightState = run.rightTone.state;
    const float leftFeedback = run.leftTone.feedbackGain;
    const float rightFeedback = run.rightTone.feedbackGain;
    for (int i = 0; i < run.count; ++i)
    {
        leftState = leftDrive[i] - leftFeedback * leftState;
        rightState = rightDrive[i] - rightFeedback * rightState;
        run.leftFirst[i] = leftState;
        run.rightFirst[i] = rightState;
        leftState = leftDrive[i] - leftFeedback * leftState;
        rightState = rightDrive[i] - rightFeedback * rightState;
        run.leftSecond[i] = leftState;
        run.rightSecond[i] = rightState;
    }
}

void echoes(const echo::EchoRun& run) noexcept
{
    const double dry = 1.0 - run.wet;
    const double leftKeep = 1.0 - run.leftPan;
    const double rightKeep = 1.0 - run.rightPan;
    for (int i = 0; i < run.count; i += echo::vectorLanes)
    {
        const Doubles delayedLeft = widen(load(run.delayedLeft + i));
        const Doubles delayedRight = widen(load(run.delayedRight + i));
        // A float times a float is exact in double, so fusing the wet product with the sum rounds as the
        // two operations do.
        store(run.outLeft + i,
              narrow(multiplyAdd(delayedLeft, run.wet, dry * widen(load(run.inLeft + i))) * run.gain));
        store(run.outRight + i,
              narrow(multiplyAdd(delayedRight, run.wet, dry * widen(load(run.inRight + i))) * run.gain));

        const Doubles a = (widen(load(run.leftFirst + i)) + delayedLeft) * run.leftFeedback * leftKeep;
        const Doubles b = (widen(load(run.rightFirst + i)) + delayedRight) * run.rightFeedback * rightKeep;
        store(run.writeLeft + i, narrow(b + a));
        // The left path's share for the right line sees the left line one step further on in its cycle.
        const Doubles c = (widen(load(run.leftSecond + i)) + widen(load(run.delayedLeft + i + 1))) *
                          run.leftFeedback * run.leftPan;
        const Doubles d =
            (widen(load(run.rightSecond + i)) + delayedRight) * run.rightFeedback * run.rightPan;
        store(run.writeRight + i, narrow(d + c));
    }
}

float loudest(const float* samples, int count) noexcept
{
    // x > m ? x : m keeps m when x is a NaN.
    Floats most{};
    int i = 0;
    for (; i + echo::vectorLanes <= count; i += echo::vectorLanes)
    {
        const Floats x = load(samples + i);
        const Floats magnitude = x < 0.0f ? -x : x;
        most = magnitude > most ? magnitude : most;
    }
    float result = 0.0f;
    for (int lane = 0; lane < echo::vectorLanes; ++lane)
        result = most[lane] > result ? most[lane] : result;
    for (; i < count; ++i)
    {
        const float magnitude = std::fabs(samples[i]);
        result = magnitude > result ? magnitude : result;
    }
    return result;
}

const echo::Kernels kernelSet{tone, echoes, loudest};
