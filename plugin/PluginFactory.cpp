#include "processor/TessaryAudioProcessor.h"

// The factory every format's entry point calls for a new instance; the caller owns the result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TessaryAudioProcessor();
}
