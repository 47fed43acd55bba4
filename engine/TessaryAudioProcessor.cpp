#include "engine/TessaryAudioProcessor.h"

#include "editor/TessaryAudioProcessorEditor.h"
#include "plugin/Identity.h"
#include <cmath>
#include <limits>

namespace
{
constexpr int defaultSampleRate = 44100;

// Saved state: one element with the switches and a child per parameter, by name.
const juce::Identifier stateTag{"TessaryState"};
const juce::Identifier parameterTag{"Parameter"};
const juce::Identifier versionAttribute{"version"};
const juce::Identifier linkedAttribute{"linked"};
const juce::Identifier bypassedAttribute{"bypassed"};
const juce::Identifier idAttribute{"id"};
const juce::Identifier valueAttribute{"value"};
constexpr int stateVersion = 1;

bool parseStoredNumber(const juce::String& text, float& result)
{
    if (text.isEmpty() || !text.containsOnly("0123456789.-+eE"))
        return false;
    const auto value = text.getDoubleValue();
    if (!std::isfinite(value) || std::abs(value) > std::numeric_limits<float>::max())
        return false;
    result = static_cast<float>(value);
    return true;
}

bool parseStoredFlag(const juce::XmlElement& element, const juce::Identifier& name, bool& result)
{
    const auto text = element.getStringAttribute(name);
    if (text != "0" && text != "1")
        return false;
    result = text == "1";
    return true;
}
} // namespace

TessaryAudioProcessor::TessaryAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      currentSampleRate(defaultSampleRate), referenceSampleRate(defaultSampleRate)
{
    for (int index = 0; index < tessary::numParameters; ++index)
    {
        const auto& info = tessary::parameterTable[static_cast<size_t>(index)];
        auto& value = valueAt(index);
        value.store(info.defaultValue, std::memory_order_relaxed);
        addParameter(new tessary::TessaryParameter(info, value));
    }
}

TessaryAudioProcessor::~TessaryAudioProcessor() = default;

std::atomic<float>& TessaryAudioProcessor::valueAt(int index) noexcept
{
    using namespace tessary;
    switch (index)
    {
        case ldelayIndex: return ldelay;
        case lfeedbackIndex: return lfeedback;
        case lfilterIndex: return lfilter;
        case lpanoramaIndex: return lpanorama;
        case rdelayIndex: return rdelay;
        case rfeedbackIndex: return rfeedback;
        case rfilterIndex: return rfilter;
        case rpanoramaIndex: return rpanorama;
        case outputIndex: return output;
        case mixIndex: return mix;
        default: jassert(index == delaystereoIndex); return delaystereo;
    }
}

const juce::String TessaryAudioProcessor::getName() const
{
    return tessary::identity::name;
}

void TessaryAudioProcessor::prepareToPlay(double sampleRate, int)
{
    setCurrentSampleRate(sampleRate);
    delayBufferSize = getCurrentSampleRate();
}

void TessaryAudioProcessor::releaseResources() {}

void TessaryAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

bool TessaryAudioProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    return input == layout.getMainOutputChannelSet() &&
           (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

const juce::String TessaryAudioProcessor::getInputChannelName(int channelIndex) const
{
    return juce::String(channelIndex + 1);
}

const juce::String TessaryAudioProcessor::getOutputChannelName(int channelIndex) const
{
    return juce::String(channelIndex + 1);
}

bool TessaryAudioProcessor::isInputChannelStereoPair(int) const
{
    return true;
}

bool TessaryAudioProcessor::isOutputChannelStereoPair(int) const
{
    return true;
}

bool TessaryAudioProcessor::acceptsMidi() const
{
    return false;
}

bool TessaryAudioProcessor::producesMidi() const
{
    return false;
}

double TessaryAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

juce::AudioProcessorEditor* TessaryAudioProcessor::createEditor()
{
    return new TessaryAudioProcessorEditor(*this);
}

bool TessaryAudioProcessor::hasEditor() const
{
    return true;
}

int TessaryAudioProcessor::getNumParameters()
{
    return tessary::numParameters;
}

const juce::String TessaryAudioProcessor::getParameterName(int index)
{
    return tessary::isParameterIndex(index) ? juce::String(tessary::parameterTable[static_cast<size_t>(index)].name)
                                            : juce::String();
}

float TessaryAudioProcessor::getParameter(int index)
{
    return tessary::isParameterIndex(index) ? valueAt(index).load(std::memory_order_relaxed) : 0.0f;
}

const juce::String TessaryAudioProcessor::getParameterText(int index)
{
    return tessary::formatParameterValue(getParameter(index));
}

void TessaryAudioProcessor::setParameter(int index, float newValue)
{
    if (tessary::isParameterIndex(index))
        valueAt(index).store(newValue, std::memory_order_relaxed);
}

int TessaryAudioProcessor::getNumPrograms()
{
    return 0;
}

int TessaryAudioProcessor::getCurrentProgram()
{
    return 0;
}

void TessaryAudioProcessor::setCurrentProgram(int) {}

const juce::String TessaryAudioProcessor::getProgramName(int)
{
    return {};
}

void TessaryAudioProcessor::changeProgramName(int, const juce::String&) {}

void TessaryAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement state(stateTag);
    state.setAttribute(versionAttribute, stateVersion);
    state.setAttribute(linkedAttribute, channelsUnlinked.load(std::memory_order_relaxed) ? 0 : 1);
    state.setAttribute(bypassedAttribute, effectEnabled.load(std::memory_order_relaxed) ? 0 : 1);
    for (int index = 0; index < tessary::numParameters; ++index)
    {
        auto* parameter = state.createNewChildElement(parameterTag);
        parameter->setAttribute(idAttribute, tessary::parameterTable[static_cast<size_t>(index)].name);
        parameter->setAttribute(valueAttribute, static_cast<double>(getParameter(index)));
    }
    copyXmlToBinary(state, destData);
}

void TessaryAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Anything but a complete state of a version we know leaves the instance as it is, so an empty or
    // damaged chunk opens with the current settings rather than with half of them.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto state = getXmlFromBinary(data, sizeInBytes);
    if (state == nullptr || !state->hasTagName(stateTag) || state->getIntAttribute(versionAttribute) != stateVersion)
        return;

    bool linked = false, bypassed = false;
    if (!parseStoredFlag(*state, linkedAttribute, linked) || !parseStoredFlag(*state, bypassedAttribute, bypassed))
        return;

    std::array<float, tessary::numParameters> values{};
    std::array<bool, tessary::numParameters> found{};
    for (const auto* parameter : state->getChildWithTagNameIterator(parameterTag))
    {
        const auto id = parameter->getStringAttribute(idAttribute);
        for (size_t index = 0; index < values.size(); ++index)
        {
            if (id != tessary::parameterTable[index].name)
                continue;
            if (found[index] || !parseStoredNumber(parameter->getStringAttribute(valueAttribute), values[index]))
                return;
            found[index] = true;
        }
    }
    if (std::find(found.begin(), found.end(), false) != found.end())
        return;

    for (int index = 0; index < tessary::numParameters; ++index)
        setParameter(index, values[static_cast<size_t>(index)]);
    channelsUnlinked.store(!linked, std::memory_order_relaxed);
    effectEnabled.store(!bypassed, std::memory_order_relaxed);
}

void TessaryAudioProcessor::setCurrentSampleRate(double rate) noexcept
{
    // A rate that is not a usable whole number of hertz falls back to the reference rate, so every later
    // division and conversion stays defined.
    const bool usable = std::isfinite(rate) && rate >= 1.0 && rate <= std::numeric_limits<int>::max();
    currentSampleRate.store(usable ? static_cast<int>(rate) : defaultSampleRate, std::memory_order_relaxed);
}

int TessaryAudioProcessor::delayToSamples(float value) const noexcept
{
    const double samples = static_cast<double>(value) * referenceSampleRate;
    // NaN, infinite and negative values mean no delay; the block processing also keeps lengths within
    // the lines it holds.
    if (!(samples >= 0.0) || !std::isfinite(samples))
        return 0;
    return samples >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                           : static_cast<int>(samples);
}

float TessaryAudioProcessor::delayToMilliseconds(float value) const noexcept
{
    constexpr double millisecondsPerSecond = 1000.0;
    const auto seconds = static_cast<float>(static_cast<double>(referenceSampleRate) * static_cast<double>(value) /
                                            static_cast<double>(getCurrentSampleRate()));
    return static_cast<float>(std::trunc(static_cast<double>(seconds) * millisecondsPerSecond));
}
