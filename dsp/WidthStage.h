#pragma once

// The width stage, stated once for every path that computes it: the per-sample flow and the vector kernels
// of each instruction set instantiate it with their operations (SampleOps in dsp/EchoStep.h, VectorOps in
// dsp/EchoKernelsBody.h), like the echo step. Sum and difference of the two channels; the side is scaled by
// the width; nothing is halved on the way in and everything on the way out, so an unchanged side gives back
// the original left and right. A kernel file includes this header (through dsp/EchoStep.h) after choosing
// its target.

namespace echo
{
template <typename Ops> struct WidthStage
{
    using Narrow = typename Ops::Narrow;
    using Wide = typename Ops::Wide;

    WidthStage() noexcept = default;
    WidthStage(const WidthStage&) = delete;
    WidthStage& operator=(const WidthStage&) = delete;

    static Narrow toMid(Narrow left, Narrow right) noexcept { return left + right; }

    static Narrow toSide(Narrow left, Narrow right) noexcept { return left - right; }

    // The side scaled in double and kept as a float.
    static Narrow scaled(Narrow side, double width) noexcept { return Ops::narrow(Ops::widen(side) * width); }

    // Summed in double so that a mid and side near the top of the float range still halve to a finite feed.
    static Narrow toLeft(Narrow mid, Narrow side) noexcept
    {
        return Ops::narrow((Ops::widen(mid) + Ops::widen(side)) * outputScale);
    }

    static Narrow toRight(Narrow mid, Narrow side) noexcept
    {
        return Ops::narrow((Ops::widen(mid) - Ops::widen(side)) * outputScale);
    }

    struct Feeds
    {
        Narrow left, right;
    };

    // What each channel's tone filter takes.
    static Feeds feeds(Narrow left, Narrow right, double width) noexcept
    {
        const Narrow mid = toMid(left, right);
        const Narrow side = scaled(toSide(left, right), width);
        return {toLeft(mid, side), toRight(mid, side)};
    }

    // The same in float, which rounds alike: a product of two floats (the width is a float parameter) is
    // exact in double, and a float sum rounded through double is the float sum (double has more than twice
    // the precision). Halving is exact either way. Only a sum beyond the float range differs: its feed comes
    // out infinite, and there the caller takes feeds() instead.
    static Feeds quickFeeds(Narrow left, Narrow right, float width) noexcept
    {
        const Narrow mid = toMid(left, right);
        const Narrow side = toSide(left, right) * width;
        return {(mid + side) * 0.5f, (mid - side) * 0.5f};
    }

private:
    static constexpr double outputScale = 0.5;
};
} // namespace echo
