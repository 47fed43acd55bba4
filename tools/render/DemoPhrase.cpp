/*
 * Builds a short stereo phrase by adding four decaying notes, each made of three sine partials,
 * into one cleared buffer.
 */
#include "tools/render/DemoPhrase.h"

#include <cmath>

namespace tessary::render
{
juce::AudioBuffer<float> synthesizeDemoPhrase(double sampleRate)
{
    struct Note
    {
        double start, frequency, pan; // pan 0 is left, 1 is right
    };
    static constexpr Note notes[] = {
        {0.00, 440.00, 0.15}, {0.30, 554.37, 0.85}, {0.60, 659.25, 0.30}, {1.05, 880.00, 0.70}};
    constexpr double seconds = 2.0;
    constexpr double decaySeconds = 0.12;
    constexpr double level = 0.5;
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

    const auto frames = static_cast<int>(seconds * sampleRate);
    juce::AudioBuffer<float> phrase(2, frames);
    phrase.clear();
    for (const auto& note : notes)
    {
        const auto first = static_cast<int>(note.start * sampleRate);
        // A note stops after 8 decay times (0.96 s), when its envelope is down to about 0.0003.
        // The last one starts at 1.05 s and would end at 2.01 s, so it is cut at the buffer's end.
        const auto length = std::min(frames - first, static_cast<int>(8.0 * decaySeconds * sampleRate));
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            // A pluck: a bright attack whose upper partials die away faster than the fundamental.
            const double envelope = std::exp(-t / decaySeconds);
            const double phase = twoPi * note.frequency * t;
            const double sample = level * envelope *
                                  (std::sin(phase) + 0.4 * envelope * std::sin(2.0 * phase) +
                                   0.2 * envelope * envelope * std::sin(3.0 * phase));
            // Added, not set, because notes overlap: the second starts at 0.30 s while the first
            // still sounds. The two gains sum to 1.
            phrase.addSample(0, first + i, static_cast<float>(sample * (1.0 - note.pan)));
            phrase.addSample(1, first + i, static_cast<float>(sample * note.pan));
        }
    }
    return phrase;
}
} // namespace tessary::render
