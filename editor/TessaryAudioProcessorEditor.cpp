#include "editor/TessaryAudioProcessorEditor.h"

#include "plugin/Identity.h"

TessaryAudioProcessorEditor::TessaryAudioProcessorEditor(TessaryAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner)
{
    setSize(tessary::identity::editorWidth, tessary::identity::editorHeight);
}

TessaryAudioProcessorEditor::~TessaryAudioProcessorEditor() = default;

void TessaryAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff454545));
}
