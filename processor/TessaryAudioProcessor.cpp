#include "processor/TessaryAudioProcessor.h"

#include "editor/TessaryAudioProcessorEditor.h"
#include "processor/EchoSettings.h"
#include "processor/Identity.h"
#include "processor/SavedState.h"
#include <cmath>
#include <limits>
#include <new>

namespace
{
constexpr int defaultSampleRate = 44100;

bool isUsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate >= 1.0 && rate <= std::numeric_limits<int>::max();
}
} // namespace

TessaryAudioProcessor::TessaryAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      currentSampleRate(defaultSampleRate), referenceSampleRate(tessary::delayReferenceRate)
{
    // Without its first storage the processor would be no delay at all: that failure is the one the
    // factory reports to the host as a failed creation.
    if (!leftDelayLine.resize(referenceSampleRate) || !rightDelayLine.resize(referenceSampleRate))
        throw std::bad_alloc();

    // Registered in index order, so the framework's parameter list is the host's.
    for (const auto& info : tessary::parameterTable)
    {
        auto* created = new tessary::TessaryParameter(info, currentSampleRate);
        parameters[static_cast<size_t>(info.index)] = created;
        addParameter(created);
    }
}

TessaryAudioProcessor::~TessaryAudioProcessor() = default;

const juce::String TessaryAudioProcessor::getName() const
{
    return tessary::identity::name;
}

void TessaryAudioProcessor::prepareToPlay(double sampleRate, int)
{
    setCurrentSampleRate(sampleRate);
    delayBufferSize = getCurrentSampleRate();

    leftMeter.reset();
    rightMeter.reset();
    const double meterRate = isUsableSampleRate(sampleRate) ? sampleRate : defaultSampleRate;
    leftMeter.setWindowLength(tessary::meterWindowLength(meterRate));
    rightMeter.setWindowLength(tessary::meterWindowLength(meterRate));

    // The lines only grow. A line that cannot grow keeps its old storage, and the block processing keeps
    // every length within what each line holds, so a refused allocation costs delay range, never safety.
    for (auto* line : {&leftDelayLine, &rightDelayLine})
        if (line->getSize() < delayBufferSize)
            line->resize(delayBufferSize);
    leftDelayLine.clear();
    rightDelayLine.clear();
    // A tone memory of any sound carries over, so a resume sounds like it always did; a non-finite or
    // near-infinite one would poison every block from here on.
    leftFilter.restIfLouderThan(tessary::maxCarriedToneMemory);
    rightFilter.restIfLouderThan(tessary::maxCarriedToneMemory);
}

void TessaryAudioProcessor::releaseResources() {}

void TessaryAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto rate = static_cast<float>(getCurrentSampleRate());
    using namespace tessary;
    for (auto [filter, amount] :
         {std::pair{&leftFilter, lfilterIndex}, std::pair{&rightFilter, rfilterIndex}})
        filter->setCutoff(toneCutoffHz(value(amount)), rate);

    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() >= 2)
        processEchoes(buffer.getWritePointer(0), buffer.getWritePointer(1), numSamples);
    else if (buffer.getNumChannels() == 1)
        processEchoes(buffer.getWritePointer(0), nullptr, numSamples);

    for (int channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear(channel, 0, numSamples);
}

// With one channel, that channel feeds both paths and the left result is written; both meters see it,
// since it is all that leaves the processor.
void TessaryAudioProcessor::processEchoes(float* left, float* right, int numSamples) noexcept
{
    echo::Parts parts(leftDelayLine, rightDelayLine, leftFilter, rightFilter, leftMeter, rightMeter);
    echoEngine.process(left, right, numSamples, parts, [this] { return readEchoSettings(); });
    parts.store();
}

// The one place the block flow reads the parameters and the bypass switch: once per chunk of
// echo::Engine::chunkLength samples, each value once. A change made between blocks lands at the first sample
// of the next block. One made by another thread during a block lands at the next chunk, within 32 samples;
// since nothing orders that thread's store with the audio thread, a read once per sample could have seen
// the old value for those samples just as well (the store simply came later), and it could have seen any
// mix of old and new values across parameters too. Reading them together gives one of those possible
// results, never a new one.
echo::Settings TessaryAudioProcessor::readEchoSettings() const noexcept
{
    using namespace tessary;
    // Lines always have storage once constructed; without it the effect could only pass the input.
    const bool linesReady = leftDelayLine.hasStorage() && rightDelayLine.hasStorage();
    return echoSettings([this](ParameterIndex index) { return value(index); }, !isBypassed() && linesReady,
                        referenceSampleRate, leftDelayLine.getSize(), rightDelayLine.getSize());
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

// Feedback can hold an echo forever, so hosts that ask must not cut the output after the input stops. The
// VST2 binding answers effGetTailSize itself.
double TessaryAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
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
    return tessary::isParameterIndex(index)
               ? juce::String(tessary::parameterTable[static_cast<size_t>(index)].name)
               : juce::String();
}

float TessaryAudioProcessor::getParameter(int index)
{
    return tessary::isParameterIndex(index) ? value(static_cast<tessary::ParameterIndex>(index)) : 0.0f;
}

const juce::String TessaryAudioProcessor::getParameterText(int index)
{
    return tessary::formatParameterValue(getParameter(index));
}

void TessaryAudioProcessor::setParameter(int index, float newValue)
{
    if (tessary::isParameterIndex(index))
        parameter(static_cast<tessary::ParameterIndex>(index)).set(newValue);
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
    tessary::SavedState state;
    for (const auto& info : tessary::parameterTable)
        state.values[static_cast<size_t>(info.index)] = value(info.index);
    state.linked = isLinked();
    state.bypassed = isBypassed();
    tessary::writeState(state, destData);
}

void TessaryAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto state = tessary::readState(data, sizeInBytes);
    if (!state.has_value())
        return;

    for (const auto& info : tessary::parameterTable)
        parameter(info.index).set(state->values[static_cast<size_t>(info.index)]);
    setLinked(state->linked);
    setBypassed(state->bypassed);

    // Hosts hear of a value only through the parameters' listeners: without this, the framework's LV2 client
    // would go on showing its host the values from before the restore.
    for (const auto& info : tessary::parameterTable)
        parameter(info.index)
            .sendValueChangedMessageToListeners(state->values[static_cast<size_t>(info.index)]);
}

void TessaryAudioProcessor::setCurrentSampleRate(double rate) noexcept
{
    // A rate that is not a usable whole number of hertz falls back to the reference rate, so every later
    // division and conversion stays defined.
    currentSampleRate.store(isUsableSampleRate(rate) ? static_cast<int>(rate) : defaultSampleRate,
                            std::memory_order_relaxed);
}

int TessaryAudioProcessor::delayToSamples(float value) const noexcept
{
    return tessary::delaySamples(value, referenceSampleRate, std::numeric_limits<int>::max());
}

float TessaryAudioProcessor::delayToMilliseconds(float value) const noexcept
{
    return tessary::delayMilliseconds(value, getCurrentSampleRate());
}
