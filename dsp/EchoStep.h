#pragma once

// The echo flow's arithmetic, stated once for every path that computes it: the per-sample flow of the
// tests, the block engine's path for delays too short for vectors, and the vector kernels of each
// instruction set. Each instantiates EchoStep with its own types, so a lane of a vector rounds exactly as
// the scalar code does. A kernel file includes this header after choosing its target, so that its
// instantiation is compiled for that target; nothing here but templates and what only the scalar paths use.

#include "dsp/EchoMix.h"
#include "dsp/WidthStage.h"

namespace echo
{
// One sample's echo step, or a vector of samples side by side. Ops gives the types (Narrow: float or a
// vector of floats; Wide: the same count of doubles) and the two operations whose best instructions
// differ by type: narrow (double to float) and multiplyAdd. Inputs come widened from floats.
template <typename Ops> struct EchoStep
{
    using Narrow = typename Ops::Narrow;
    using Wide = typename Ops::Wide;

    // A channel's output: its echo and its input mixed, then the output gain. The echo is a float and the wet
    // factor comes from a float, so their product is exact in double: fusing it with the sum rounds as the
    // two operations do.
    static Narrow output(const Mix& mix, Wide delayed, Wide input) noexcept
    {
        return Ops::narrow(Ops::multiplyAdd(delayed, mix.wet, mix.dry * input) * mix.gain);
    }

    // What the left line takes: each path's first tone output plus its echo, times its feedback, the left
    // path keeping its share and the right path giving its share across.
    static Narrow leftWrite(const Mix& mix, Wide leftTone, Wide leftDelayed, Wide rightTone,
                            Wide rightDelayed) noexcept
    {
        const Wide fromLeft = (leftTone + leftDelayed) * mix.leftFeedback * mix.leftKeep;
        const Wide fromRight = (rightTone + rightDelayed) * mix.rightFeedback * mix.rightKeep;
        return Ops::narrow(fromRight + fromLeft);
    }

    // What the right line takes, from the second tone outputs. The left path's share sees the left line
    // after its write, one step further on in its cycle.
    static Narrow rightWrite(const Mix& mix, Wide leftTone, Wide leftAfterWrite, Wide rightTone,
                             Wide rightDelayed) noexcept
    {
        const Wide fromLeft = (leftTone + leftAfterWrite) * mix.leftFeedback * mix.leftPan;
        const Wide fromRight = (rightTone + rightDelayed) * mix.rightFeedback * mix.rightPan;
        return Ops::narrow(fromRight + fromLeft);
    }
};

// The scalar instantiation's operations (the whole project builds without contraction, so a * b + c is two
// roundings).
struct SampleOps
{
    using Narrow = float;
    using Wide = double;
    static double widen(float value) noexcept { return value; }
    static float narrow(double value) noexcept { return static_cast<float>(value); }
    static double multiplyAdd(double a, double b, double c) noexcept { return a * b + c; }
};

using SampleStep = EchoStep<SampleOps>;
using SampleWidth = WidthStage<SampleOps>;
} // namespace echo
