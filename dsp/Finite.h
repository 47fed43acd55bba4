#pragma once

#include <cmath>

// What a delay line or a tone filter's memory may take: the sample itself when it is a number, 0 in place of
// an infinity or a NaN. Kept there, either would come back in every echo or every later output for as long
// as the transport runs.
inline float numberOrZero(float sample) noexcept
{
    return std::isfinite(sample) ? sample : 0.0f;
}
