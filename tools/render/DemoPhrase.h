#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tessary::render
{
// Two seconds of stereo plucks, left and right in turn, made here so the renderer needs no audio file.
juce::AudioBuffer<float> synthesizeDemoPhrase(double sampleRate);
} // namespace tessary::render
