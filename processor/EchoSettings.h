#pragma once

#include "dsp/EchoEngine.h"
#include "processor/Parameters.h"
#include <limits>

// What the parameter values mean to the echo flow: the one mapping from values to cutoffs, gains and
// lengths, and the constants of preparing (the meters' window, the tone memory a resume keeps), used by the
// processor and by the tests' per-sample flow alike.
namespace tessary
{
inline constexpr float maxCutoffHz = 5000.0f;

// A delay value of 1 is this many samples, whatever the host rate.
inline constexpr int delayReferenceRate = 44100;

// The output meters' window: a twentieth of a second, in samples at the given rate.
inline constexpr double meterWindowsPerSecond = 20.0;

inline int meterWindowLength(double sampleRate) noexcept
{
    return static_cast<int>(sampleRate / meterWindowsPerSecond);
}

// The loudest tone memory a resume carries over: a million times full scale (+120 dB), far above any sound
// and far below what the lines' feedback could add up past the float range (the slowest tone sums its
// memory some 10^7 times over).
inline constexpr float maxCarriedToneMemory = 1.0e6f;

// A filter amount of 0 is the widest cutoff; the square spreads the knob's travel over the low cutoffs.
inline float toneCutoffHz(float amount) noexcept
{
    const float open = 1.0f - amount;
    return open * open * maxCutoffHz;
}

// Delay value × referenceRate samples, kept within limit. The common case costs one multiply and two
// comparisons; NaN fails both and, like infinite and negative values, means no delay.
inline int delaySamples(float value, int referenceRate, int limit) noexcept
{
    const double samples = static_cast<double>(value) * referenceRate;
    if (samples >= 0.0 && samples < static_cast<double>(limit))
        return static_cast<int>(samples);
    return samples >= static_cast<double>(limit) && samples <= std::numeric_limits<double>::max() ? limit : 0;
}

// value(index) answers a parameter's value; the lengths are kept within the lines' sizes.
template <typename Value>
echo::Settings echoSettings(const Value& value, bool enabled, int referenceRate, int leftLineSize,
                            int rightLineSize) noexcept
{
    echo::Settings settings;
    settings.enabled = enabled;
    settings.wet = value(mixIndex);
    settings.gain = static_cast<double>(value(outputIndex)) * 2.0;
    settings.width = value(delaystereoIndex);
    settings.leftFeedback = value(lfeedbackIndex);
    settings.rightFeedback = value(rfeedbackIndex);
    settings.leftPan = value(lpanoramaIndex);
    settings.rightPan = value(rpanoramaIndex);
    settings.leftLength = delaySamples(value(ldelayIndex), referenceRate, leftLineSize);
    settings.rightLength = delaySamples(value(rdelayIndex), referenceRate, rightLineSize);
    return settings;
}
} // namespace tessary
