#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>
#include <optional>
#include <vector>

namespace tessary::render
{
// A waveform kept as the lowest and highest sample of every few frames, collected block by block while
// rendering, so a long render can be drawn without keeping its audio. Past a number of points, pairs of
// them become one that spans twice the frames: a render of any length takes the same memory.
class Waveform
{
public:
    Waveform(int numChannels, double sampleRate);

    void add(const float* const* channels, int numFrames);

    int getNumChannels() const { return static_cast<int>(lows.size()); }
    double getSampleRate() const { return rate; }
    double getSeconds() const { return static_cast<double>(frames) / rate; }
    // Lowest and highest sample of a channel from one time to another, in seconds; none past the end.
    std::optional<juce::Range<float>> rangeBetween(int channel, double fromSeconds, double toSeconds) const;

private:
    static constexpr size_t mostPoints = 1 << 16;
    long long framesPerPoint = 32;
    std::vector<std::vector<float>> lows, highs;
    double rate;
    long long frames = 0;
};

// Samples of an impulse response, one vector per channel.
struct ImpulseResponse
{
    std::vector<std::vector<float>> channels;
    double sampleRate;
};

// Input and output over time and, when given, the impulse response as an echo diagram: level in dB over
// time in milliseconds.
// The title line says what was rendered how.
juce::Image drawPlot(const juce::String& title, const Waveform& input, const Waveform& output,
                     const ImpulseResponse* impulse);
} // namespace tessary::render
