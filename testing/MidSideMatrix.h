#pragma once

// The per-sample flow's width stage: sum and difference of the two channels for the width control. Nothing
// is halved on the way in and everything on the way out, so an unchanged side signal gives back the original
// left and right.
class MidSideMatrix
{
public:
    constexpr MidSideMatrix() noexcept = default;
    MidSideMatrix(const MidSideMatrix&) = delete;
    MidSideMatrix& operator=(const MidSideMatrix&) = delete;

    static constexpr float toMid(float left, float right) noexcept { return left + right; }

    static constexpr float toSide(float left, float right) noexcept { return left - right; }

    // Summed in double so that a mid and side near the top of the float range still halve to a finite sample.
    static constexpr float toLeft(float mid, float side) noexcept
    {
        return static_cast<float>((static_cast<double>(mid) + side) * outputScale);
    }

    static constexpr float toRight(float mid, float side) noexcept
    {
        return static_cast<float>((static_cast<double>(mid) - side) * outputScale);
    }

private:
    static constexpr double outputScale = 0.5;
};
