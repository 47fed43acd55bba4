#pragma once

#include "engine/TessaryAudioProcessor.h"
#include <juce_gui_basics/juce_gui_basics.h>

class TessaryAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TessaryAudioProcessorEditor(TessaryAudioProcessor& owner);
    ~TessaryAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TessaryAudioProcessorEditor)
};
