#pragma once

// The arithmetic of the editor's output meter and delay readouts, refreshed 25 times a second.
namespace tessary::meter
{
inline constexpr int ticksPerSecond = 25;
inline constexpr int tickMilliseconds = 1000 / ticksPerSecond;

// Release setting; the release works with a hundredth of it.
inline constexpr float meterRelease = 0.2f;

// -60 dB: the quietest level the scale shows.
inline constexpr float floorLevel = 0.001f;

inline constexpr int barHeight = 8;
inline constexpr int fullBarWidth = 210;
inline constexpr double pixelsPerDecibel = 3.5;

// Whole number toward zero. NaN gives 0 and values beyond an int give its nearest limit, so what a host sends
// never reaches an undefined conversion.
int truncateToInt(double value) noexcept;

// The share of the displayed level kept per tick. The release is counted in samples, so it slows as the
// sample rate rises; below 25 Hz a tick holds no sample and the level drops straight to the floor.
float releaseFactor(int sampleRate) noexcept;

// Instant attack, ceiling at full scale; above the peak, one release step that stops at the floor.
float nextLevel(float level, float peak, float factor) noexcept;

float toDecibels(float level) noexcept;

// 3.5 pixels per dB above -60 dB; none at or below.
int barWidth(float decibels) noexcept;
} // namespace tessary::meter
