/*
 * Declares the factory through which a processor is created for each new instance.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
