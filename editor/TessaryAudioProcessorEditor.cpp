#include "editor/TessaryAudioProcessorEditor.h"

#include "editor/OutputMeter.h"
#include "processor/Identity.h"
#include <cmath>

namespace layout = tessary::layout;

namespace
{
constexpr double sliderStep = 0.001;
// The sliders show no value box; these are the framework's usual box sizes, kept for its layout code.
constexpr int hiddenTextBoxWidth = 80;
constexpr int hiddenTextBoxHeight = 20;

juce::Image decode(const layout::Jpeg& jpeg)
{
    return juce::ImageCache::getFromMemory(jpeg.data, *jpeg.size);
}

// A host may store any float, NaN and infinities included. A slider given NaN never settles (NaN never
// equals the value it already holds) and would keep the message loop busy for ever; the delay lines read
// NaN as no delay, so the control shows its resting end instead. Infinite and out-of-range values are held
// at the ends of the slider's range.
double controlValueFor(float parameterValue)
{
    return std::isnan(parameterValue) ? 0.0 : static_cast<double>(parameterValue);
}

juce::Rectangle<int> rectangleOf(const layout::Bounds& bounds)
{
    return {bounds.x, bounds.y, bounds.width, bounds.height};
}
} // namespace

TessaryAudioProcessorEditor::TessaryAudioProcessorEditor(TessaryAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner)
{
    // Sliders are loaded before the editor listens to them, and without notification: opening the editor
    // never writes a parameter or tells the host of a change.
    for (const auto& row : layout::childTable)
        std::visit([this, &row](const auto& settings) { addChild(row, settings); }, row.settings);

    linkBracketImage = decode(layout::linkBracket);
    meterScaleImage = decode(layout::meterScale);
    setSize(tessary::identity::editorWidth, tessary::identity::editorHeight);
    startTimer(tessary::meter::tickMilliseconds);
}

TessaryAudioProcessorEditor::~TessaryAudioProcessorEditor()
{
    for (auto& component : children)
        component.reset();
}

template <typename ComponentType>
ComponentType& TessaryAudioProcessorEditor::adopt(ChildId id, std::unique_ptr<ComponentType> component)
{
    auto& added = *component;
    children[layout::indexOf(id)] = std::move(component);
    addAndMakeVisible(added);
    return added;
}

template <typename ComponentType> ComponentType& TessaryAudioProcessorEditor::child(ChildId id) const
{
    return static_cast<ComponentType&>(*children[layout::indexOf(id)]);
}

template <typename Settings>
const Settings* TessaryAudioProcessorEditor::settingsOf(const juce::Component* component) const
{
    for (const auto& row : layout::childTable)
        if (children[layout::indexOf(row.id)].get() == component)
            return std::get_if<Settings>(&row.settings);
    return nullptr;
}

void TessaryAudioProcessorEditor::addChild(const layout::ChildRow& row, const layout::LabelSettings& settings)
{
    auto& label = adopt(row.id, std::make_unique<juce::Label>("new label", row.text));
    label.setFont(juce::Font(settings.fontHeight, settings.bold ? juce::Font::bold : juce::Font::plain));
    label.setJustificationType(settings.justification);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colour(settings.textColour));
    label.setColour(juce::TextEditor::textColourId, juce::Colour(layout::colours::black));
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colour(layout::colours::transparent));
}

void TessaryAudioProcessorEditor::addChild(const layout::ChildRow& row, const layout::GroupSettings&)
{
    auto& group = adopt(row.id, std::make_unique<juce::GroupComponent>("new group", row.text));
    group.setColour(juce::GroupComponent::outlineColourId, juce::Colour(layout::colours::groupOutline));
    group.setColour(juce::GroupComponent::textColourId, juce::Colour(layout::colours::white));
}

void TessaryAudioProcessorEditor::addChild(const layout::ChildRow& row,
                                           const layout::SliderSettings& settings)
{
    auto& slider = adopt(row.id, std::make_unique<juce::Slider>("new slider"));
    slider.setRange(0.0, settings.maximum, sliderStep);
    const bool rotary = settings.style == layout::SliderStyle::rotary;
    slider.setSliderStyle(rotary ? juce::Slider::RotaryVerticalDrag : juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, hiddenTextBoxWidth, hiddenTextBoxHeight);
    if (rotary)
        slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colour(layout::colours::accentBlue));
    slider.setValue(controlValueFor(parameterAt(settings.parameter).getValue()), juce::dontSendNotification);
    slider.addListener(this);
}

void TessaryAudioProcessorEditor::addChild(const layout::ChildRow& row,
                                           const layout::ButtonSettings& settings)
{
    auto& button = adopt(row.id, std::make_unique<juce::ImageButton>("new button"));
    button.addListener(this);
    const juce::Colour noOverlay(layout::colours::transparent);
    constexpr float opaque = 1.0f;
    constexpr float hitAnywhere = 0.0f;
    button.setImages(settings.resizeToImageNow, true, settings.keepProportions, decode(settings.normal),
                     opaque, noOverlay, juce::Image(), settings.overOpacity, noOverlay, decode(settings.down),
                     opaque, noOverlay, hitAnywhere);
    if (settings.flag != layout::SwitchFlag::none)
        button.setToggleState(isOn(settings.flag), juce::dontSendNotification);
}

TessaryAudioProcessor* TessaryAudioProcessorEditor::getProcessor() const
{
    return static_cast<TessaryAudioProcessor*>(getAudioProcessor());
}

void TessaryAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(layout::colours::panel));
    // Black, opaque: the pictures are drawn as they are, not tinted or faded.
    for (const auto& [image, bounds] : {std::pair{&linkBracketImage, layout::linkBracketBounds},
                                        std::pair{&meterScaleImage, layout::meterScaleBounds}})
    {
        g.setColour(juce::Colours::black);
        g.drawImage(*image, bounds.x, bounds.y, bounds.width, bounds.height, 0, 0, image->getWidth(),
                    image->getHeight(), false);
    }
}

void TessaryAudioProcessorEditor::resized()
{
    for (const auto& row : layout::childTable)
        children[layout::indexOf(row.id)]->setBounds(rectangleOf(row.bounds));
}

void TessaryAudioProcessorEditor::sliderValueChanged(juce::Slider* slider)
{
    const auto* settings = settingsOf<layout::SliderSettings>(slider);
    if (settings == nullptr)
        return;

    const double value = slider->getValue();
    parameterAt(settings->parameter).setValueNotifyingHost(static_cast<float>(value));

    // The counterpart writes its own parameter when its change notification arrives from the message loop;
    // setting this slider back to the value it already has then ends the exchange.
    if (settings->counterpart.has_value() && getProcessor()->isLinked())
        child<juce::Slider>(*settings->counterpart)
            .setValue(settings->mirrored ? 1.0 - value : value, juce::sendNotificationAsync);
}

// A drag is one gesture for the host: begin, the value changes, end.
void TessaryAudioProcessorEditor::sliderDragStarted(juce::Slider* slider)
{
    if (const auto* settings = settingsOf<layout::SliderSettings>(slider))
        parameterAt(settings->parameter).beginChangeGesture();
}

void TessaryAudioProcessorEditor::sliderDragEnded(juce::Slider* slider)
{
    if (const auto* settings = settingsOf<layout::SliderSettings>(slider))
        parameterAt(settings->parameter).endChangeGesture();
}

void TessaryAudioProcessorEditor::buttonClicked(juce::Button* button)
{
    const auto* settings = settingsOf<layout::ButtonSettings>(button);
    if (settings == nullptr || settings->flag == layout::SwitchFlag::none)
        return;

    // The switches don't toggle themselves; without notification, no further click follows.
    const bool on = !button->getToggleState();
    button->setToggleState(on, juce::dontSendNotification);
    setOn(settings->flag, on);
}

juce::AudioProcessorParameter& TessaryAudioProcessorEditor::parameterAt(tessary::ParameterIndex index) const
{
    return getProcessor()->parameter(index);
}

bool TessaryAudioProcessorEditor::isOn(layout::SwitchFlag flag) const
{
    jassert(flag != layout::SwitchFlag::none);
    const auto& owner = *getProcessor();
    return flag == layout::SwitchFlag::linked ? owner.isLinked() : owner.isBypassed();
}

void TessaryAudioProcessorEditor::setOn(layout::SwitchFlag flag, bool on) const
{
    jassert(flag != layout::SwitchFlag::none);
    auto& owner = *getProcessor();
    if (flag == layout::SwitchFlag::linked)
        owner.setLinked(on);
    else
        owner.setBypassed(on);
}

void TessaryAudioProcessorEditor::timerCallback()
{
    auto& owner = *getProcessor();
    showDelay(ChildId::leftDelayTimeLabel, owner.value(tessary::ldelayIndex));
    showDelay(ChildId::rightDelayTimeLabel, owner.value(tessary::rdelayIndex));

    const float factor = tessary::meter::releaseFactor(owner.getCurrentSampleRate());
    showLevel(ChildId::leftMeterBar, leftMeterLevel, owner.leftOutputMeter(), factor);
    showLevel(ChildId::rightMeterBar, rightMeterLevel, owner.rightOutputMeter(), factor);
}

// Both updates repaint only on a change, so a meter resting on the floor paints nothing.
void TessaryAudioProcessorEditor::showDelay(ChildId readout, float delay) const
{
    const auto milliseconds = getProcessor()->delayToMilliseconds(delay);
    child<juce::Label>(readout).setText(
        juce::String(tessary::meter::truncateToInt(static_cast<double>(milliseconds))),
        juce::dontSendNotification);
}

void TessaryAudioProcessorEditor::showLevel(ChildId bar, float& level, const PeakMeter& meter,
                                            float releaseFactor) const
{
    using namespace tessary::meter;
    level = nextLevel(level, meter.getPeak(), releaseFactor);
    child<juce::Component>(bar).setSize(barWidth(toDecibels(level)), barHeight);
}
