/*
 * Turns an output peak into the width of a meter bar. On a timer tick the editor takes one factor
 * from releaseFactor, then runs each channel through nextLevel, toDecibels and barWidth. The
 * caller keeps the level between ticks.
 */
#include "editor/OutputMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::meter
{
int truncateToInt(double value) noexcept
{
    constexpr auto lowest = std::numeric_limits<int>::min();
    constexpr auto highest = std::numeric_limits<int>::max();
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<double>(lowest))
        return lowest;
    if (value >= static_cast<double>(highest))
        return highest;
    return static_cast<int>(value);
}

float releaseFactor(int sampleRate) noexcept
{
    constexpr double releaseScale = 100.0;
    const double releaseTime = static_cast<double>(meterRelease) / releaseScale;
    const int samplesPerTick = sampleRate / ticksPerSecond;
    if (samplesPerTick <= 0)
        return 0.0f;
    // At 44100 Hz a tick is 1764 samples, times 0.002 is 3.528: the level halves in that many
    // ticks, keeping about 0.82 per tick.
    return static_cast<float>(std::pow(0.5, 1.0 / (samplesPerTick * releaseTime)));
}

float nextLevel(float level, float peak, float factor) noexcept
{
    // A NaN peak fails this test and takes the release path.
    if (level <= peak)
        return std::min(peak, 1.0f);
    const float released = level * factor;
    // The floor is compared at double precision: 0.001 is not exactly a float.
    constexpr double floorInDouble = 0.001;
    return static_cast<double>(released) < floorInDouble ? floorLevel : released;
}

float toDecibels(float level) noexcept
{
    constexpr double decibelsPerDecade = 20.0;
    return static_cast<float>(decibelsPerDecade * static_cast<double>(std::log10(level)));
}

int barWidth(float decibels) noexcept
{
    // -20 dB gives 210 - 70 = 140 pixels; a level of 0 arrives as minus infinity and ends at 0.
    return std::max(0, truncateToInt(static_cast<double>(decibels) * pixelsPerDecibel + fullBarWidth));
}
} // namespace tessary::meter
