#pragma once

#include "editor/EditorLayout.h"
#include "processor/TessaryAudioProcessor.h"
#include <array>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The fixed 680 x 450 panel: controls bound to the processor's parameters, the LINK and BYPASS switches, the
// delay readouts and the output meter.
class TessaryAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                          public juce::Slider::Listener,
                                          public juce::Button::Listener,
                                          public juce::Timer
{
public:
    explicit TessaryAudioProcessorEditor(TessaryAudioProcessor& owner);
    ~TessaryAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;

    TessaryAudioProcessor* getProcessor() const;

private:
    using ChildId = tessary::layout::ChildId;

    void addChild(const tessary::layout::ChildRow& row, const tessary::layout::LabelSettings& settings);
    void addChild(const tessary::layout::ChildRow& row, const tessary::layout::GroupSettings& settings);
    void addChild(const tessary::layout::ChildRow& row, const tessary::layout::SliderSettings& settings);
    void addChild(const tessary::layout::ChildRow& row, const tessary::layout::ButtonSettings& settings);
    template <typename ComponentType>
    ComponentType& adopt(ChildId id, std::unique_ptr<ComponentType> component);
    template <typename ComponentType> ComponentType& child(ChildId id) const;
    // The settings of the row whose child this is, when that row is of the given kind.
    template <typename Settings> const Settings* settingsOf(const juce::Component* component) const;

    juce::AudioProcessorParameter& parameterAt(tessary::ParameterIndex index) const;
    bool isOn(tessary::layout::SwitchFlag flag) const;
    void setOn(tessary::layout::SwitchFlag flag, bool on) const;
    void showDelay(ChildId readout, float delay) const;
    void showLevel(ChildId bar, float& level, const PeakMeter& meter, float releaseFactor) const;

    // One per row of the layout, in creation order.
    std::array<std::unique_ptr<juce::Component>, tessary::layout::numChildren> children;
    juce::Image linkBracketImage, meterScaleImage;
    // Displayed meter levels: a reopened editor starts again from silence.
    float leftMeterLevel = 0.0f, rightMeterLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TessaryAudioProcessorEditor)
};
