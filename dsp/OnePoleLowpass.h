#pragma once

#include "dsp/Finite.h"
#include <cmath>
#include <cstdint>
#include <cstring>

// One-pole low-pass with unity gain at 0 Hz: the tone control of an echo channel's feed.
class OnePoleLowpass
{
public:
    OnePoleLowpass() noexcept = default;
    OnePoleLowpass(const OnePoleLowpass&) = delete;
    OnePoleLowpass& operator=(const OnePoleLowpass&) = delete;

    // Keeps the filter's memory, so the tone can move every block without a click. A pole of exactly 1
    // (a cutoff of 0 Hz, or one too low to tell from it) would let nothing in and hold the last output
    // forever: a DC offset that full feedback keeps adding to itself. Such a filter is closed instead and
    // passes nothing. The processor sets the cutoff at every block, mostly to the one it had: the same two
    // numbers, bit for bit, keep the pole they gave without working out its exponential again.
    void setCutoff(float cutoffHz, float sampleRateHz) noexcept
    {
        const std::uint64_t asked = std::uint64_t{bitsOf(cutoffHz)} << 32 | bitsOf(sampleRateHz);
        if (hasCutoff && asked == cutoffAsked)
            return;
        hasCutoff = true;
        cutoffAsked = asked;
        pole = static_cast<float>(
            std::exp(static_cast<double>(cutoffHz) * minusTwoPi / static_cast<double>(sampleRateHz)));
        inputGain = 1.0f - pole;
        feedbackGain = pole == 1.0f ? 0.0f : -pole;
    }

    // The recursion as plain values, so a block loop can keep the coefficients and the memory in registers
    // instead of reloading them after every store to a sample buffer; store() hands the memory back.
    struct Kernel
    {
        float inputGain;
        float feedbackGain;
        float state;

        // A step that comes out infinite or NaN leaves the memory at rest instead.
        float process(float x) noexcept
        {
            state = numberOrZero(inputGain * x - feedbackGain * state);
            return state;
        }
    };

    Kernel kernel() const noexcept { return {inputGain, feedbackGain, state}; }

    void store(const Kernel& kernel) noexcept { state = kernel.state; }

    float process(float x) noexcept
    {
        auto step = kernel();
        const float y = step.process(x);
        store(step);
        return y;
    }

    // What a resume keeps: a memory no louder than the limit. A louder one, though finite, is what a block of
    // near-infinite samples leaves, and a line with strong feedback adds it up to infinity within a few
    // samples, however clean the sound that follows; it is put at rest like a non-finite one.
    void restIfLouderThan(float limit) noexcept
    {
        if (!(std::fabs(state) <= limit))
            state = 0.0f;
    }

    float getPole() const noexcept { return pole; }
    float getState() const noexcept { return state; }

private:
    static constexpr double minusTwoPi = -6.283185307179586;

    static std::uint32_t bitsOf(float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }

    float state = 0.0f;
    float inputGain = 0.0f;
    float feedbackGain = 0.0f;
    float pole = 0.0f;
    bool hasCutoff = false;
    std::uint64_t cutoffAsked = 0;
};
