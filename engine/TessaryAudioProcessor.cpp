#include "engine/TessaryAudioProcessor.h"

#include "editor/TessaryAudioProcessorEditor.h"
#include "engine/EchoSettings.h"
#include "engine/Identity.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string_view>

namespace
{
constexpr int defaultSampleRate = 44100;
constexpr double meterWindowsPerSecond = 20.0;
// The loudest tone memory a resume carries over: a million times full scale (+120 dB), far above any sound
// and far below what the lines' feedback could add up past the float range (the slowest tone sums its
// memory some 10^7 times over).
constexpr float maxCarriedToneMemory = 1.0e6f;

bool isUsableSampleRate(double rate)
{
    return std::isfinite(rate) && rate >= 1.0 && rate <= std::numeric_limits<int>::max();
}

// Saved state: one element with the switches and a child per parameter, by name.
const juce::Identifier stateTag{"TessaryState"};
const juce::Identifier parameterTag{"Parameter"};
const juce::Identifier versionAttribute{"version"};
const juce::Identifier linkedAttribute{"linked"};
const juce::Identifier bypassedAttribute{"bypassed"};
const juce::Identifier idAttribute{"id"};
const juce::Identifier valueAttribute{"value"};
constexpr int stateVersion = 1;

// The non-finite values a host may send, stored as the framework's number text has always spelt them on
// Linux.
struct NonFiniteValue
{
    const char* token;
    float value;
};
const NonFiniteValue nonFiniteValues[] = {{"nan", std::numeric_limits<float>::quiet_NaN()},
                                          {"-nan", -std::numeric_limits<float>::quiet_NaN()},
                                          {"inf", std::numeric_limits<float>::infinity()},
                                          {"-inf", -std::numeric_limits<float>::infinity()}};

// Finite values go through the framework's number text, whose bytes stored projects and tests hold; the
// others get their token, the same on every platform.
void storeNumber(juce::XmlElement& element, const juce::Identifier& name, float value)
{
    if (std::isfinite(value))
    {
        element.setAttribute(name, static_cast<double>(value));
        return;
    }
    for (const auto& nonFinite : nonFiniteValues)
        if (std::isnan(value)
                ? std::isnan(nonFinite.value) && std::signbit(nonFinite.value) == std::signbit(value)
                : nonFinite.value == value)
            element.setAttribute(name, nonFinite.token);
}

bool parseStoredNumber(const juce::String& text, float& result)
{
    for (const auto& nonFinite : nonFiniteValues)
        if (text == nonFinite.token)
        {
            result = nonFinite.value;
            return true;
        }
    if (text.isEmpty() || !text.containsOnly("0123456789.-+eE"))
        return false;
    const auto value = text.getDoubleValue();
    // The number text rounds the largest values to 16 digits, so the float range's ends are written a little
    // beyond it: everything short of half a step past them rounds to a float; anything further is damage.
    constexpr double floatRangeEnd = 0x1.ffffffp+127;
    if (!(std::abs(value) < floatRangeEnd))
        return false;
    result = static_cast<float>(std::clamp(value, static_cast<double>(std::numeric_limits<float>::lowest()),
                                           static_cast<double>(std::numeric_limits<float>::max())));
    return true;
}

// The deepest element this plug-in writes: a Parameter inside the TessaryState.
constexpr int deepestStateElement = 2;

// Whether the text starts with one of the five escapes the framework's writer uses. The parser reads any
// other entity up to the next ';', wherever that is, and may parse what it read as elements.
bool startsWithKnownEscape(std::string_view text)
{
    for (const std::string_view escape : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (text.substr(0, escape.size()) == escape)
            return true;
    return false;
}

// The framework's XML parser recurses once per level of nesting, so a text nested a few thousand levels deep
// overflows a worker thread's stack and ends the host's process. This follows the text as the parser does,
// without recursion, and takes it only when no element lies deeper than the plug-in writes. Whatever could
// hide a level from the count is refused: comments, sections, instructions and document types (which could
// hold closing tags the parser skips), a '<' inside a tag or a quoted value, an escape the writer never uses,
// and a closing tag with nothing open.
bool isShallowStateText(std::string_view text)
{
    size_t position = 0;
    // The header the writer puts first, with nothing inside that could open anything.
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start != std::string_view::npos && text.substr(start, 2) == "<?")
    {
        const auto end = text.find("?>", start + 2);
        if (end == std::string_view::npos ||
            text.substr(start + 2, end - start - 2).find_first_of("<>") != std::string_view::npos)
            return false;
        position = end + 2;
    }

    enum class Place
    {
        content,
        tag,
        quotedValue,
        closingTag
    };
    auto place = Place::content;
    char quote = 0;
    int depth = 0;
    for (; position < text.size(); ++position)
    {
        const char c = text[position];
        const char next = position + 1 < text.size() ? text[position + 1] : '\0';
        if ((c == '&' && !startsWithKnownEscape(text.substr(position))) ||
            (c == '<' && place != Place::content))
            return false;
        switch (place)
        {
            case Place::content:
                if (c != '<')
                    break;
                if (next == '!' || next == '?')
                    return false;
                if (next == '/')
                {
                    if (--depth < 0)
                        return false;
                    place = Place::closingTag;
                    ++position;
                }
                else
                {
                    if (++depth > deepestStateElement)
                        return false;
                    place = Place::tag;
                }
                break;
            case Place::tag:
                if (c == '"' || c == '\'')
                {
                    quote = c;
                    place = Place::quotedValue;
                }
                else if (c == '>')
                {
                    place = Place::content;
                }
                else if (c == '/')
                {
                    // The only '/' a tag may hold outside its values ends it as an empty element.
                    if (next != '>')
                        return false;
                    --depth;
                    place = Place::content;
                    ++position;
                }
                break;
            case Place::quotedValue:
                if (c == quote)
                    place = Place::tag;
                break;
            case Place::closingTag:
                if (c == '>')
                    place = Place::content;
                break;
        }
    }
    return true;
}

// The framework's binary wrapper: a magic number, the text's length, then the XML text. Everything this
// plug-in writes there is plain ASCII, nested two levels deep. The framework's XML parser trusts the bytes
// to be well-formed UTF-8 and can step past the end of a damaged text, and it recurses once per level, so
// anything else is refused before it is parsed.
bool isPlainShallowXmlChunk(const void* data, int sizeInBytes)
{
    constexpr int headerBytes = 8;
    if (sizeInBytes <= headerBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const auto textLength = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    const auto available = static_cast<size_t>(std::max(std::min(sizeInBytes - headerBytes, textLength), 0));
    const std::string_view text(reinterpret_cast<const char*>(bytes + headerBytes), available);
    return std::all_of(text.begin(), text.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) < 0x80; }) &&
           isShallowStateText(text);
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
      currentSampleRate(defaultSampleRate), referenceSampleRate(tessary::delayReferenceRate)
{
    // Without its first storage the processor would be no delay at all: that failure is the one the
    // factory reports to the host as a failed creation.
    if (!leftDelayLine.resize(referenceSampleRate) || !rightDelayLine.resize(referenceSampleRate))
        throw std::bad_alloc();

    // Registered in index order, so the framework's parameter list is the host's.
    for (const auto& info : tessary::parameterTable)
    {
        auto* created = new tessary::TessaryParameter(info);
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
    leftMeter.setWindowLength(static_cast<int>(meterRate / meterWindowsPerSecond));
    rightMeter.setWindowLength(static_cast<int>(meterRate / meterWindowsPerSecond));

    // The lines only grow. A line that cannot grow keeps its old storage, and the block processing keeps
    // every length within what each line holds, so a refused allocation costs delay range, never safety.
    for (auto* line : {&leftDelayLine, &rightDelayLine})
        if (line->getSize() < delayBufferSize)
            line->resize(delayBufferSize);
    leftDelayLine.clear();
    rightDelayLine.clear();
    // A tone memory of any sound carries over, so a resume sounds like it always did; a non-finite or
    // near-infinite one would poison every block from here on.
    leftFilter.restIfLouderThan(maxCarriedToneMemory);
    rightFilter.restIfLouderThan(maxCarriedToneMemory);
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
    return echoSettings([this](ParameterIndex index) { return value(index); },
                        effectEnabled.load(std::memory_order_relaxed) && linesReady, referenceSampleRate,
                        leftDelayLine.getSize(), rightDelayLine.getSize());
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
    juce::XmlElement state(stateTag);
    state.setAttribute(versionAttribute, stateVersion);
    state.setAttribute(linkedAttribute, channelsUnlinked.load(std::memory_order_relaxed) ? 0 : 1);
    state.setAttribute(bypassedAttribute, effectEnabled.load(std::memory_order_relaxed) ? 0 : 1);
    for (const auto& info : tessary::parameterTable)
    {
        auto* element = state.createNewChildElement(parameterTag);
        element->setAttribute(idAttribute, info.name);
        storeNumber(*element, valueAttribute, value(info.index));
    }
    copyXmlToBinary(state, destData);
}

void TessaryAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Anything but a complete state of a version we know leaves the instance as it is, so an empty or
    // damaged chunk opens with the current settings rather than with half of them.
    //
    // Projects outlive versions. A later version that adds a parameter writes a higher version number and
    // still restores every older chunk: what an older chunk holds is restored, and each parameter it cannot
    // know takes its default. Parameters are never renamed or given another meaning, and the version-1
    // chunk kept with the tests must keep restoring exactly.
    if (data == nullptr || !isPlainShallowXmlChunk(data, sizeInBytes))
        return;
    const auto state = getXmlFromBinary(data, sizeInBytes);
    if (state == nullptr || !state->hasTagName(stateTag) ||
        state->getIntAttribute(versionAttribute) != stateVersion)
        return;

    bool linked = false, bypassed = false;
    if (!parseStoredFlag(*state, linkedAttribute, linked) ||
        !parseStoredFlag(*state, bypassedAttribute, bypassed))
        return;

    std::array<float, tessary::numParameters> values{};
    std::array<bool, tessary::numParameters> found{};
    for (const auto* element : state->getChildWithTagNameIterator(parameterTag))
    {
        const auto id = element->getStringAttribute(idAttribute);
        for (const auto& info : tessary::parameterTable)
        {
            const auto index = static_cast<size_t>(info.index);
            if (id != info.name)
                continue;
            if (found[index] ||
                !parseStoredNumber(element->getStringAttribute(valueAttribute), values[index]))
                return;
            found[index] = true;
        }
    }
    if (std::find(found.begin(), found.end(), false) != found.end())
        return;

    for (const auto& info : tessary::parameterTable)
        parameter(info.index).set(values[static_cast<size_t>(info.index)]);
    channelsUnlinked.store(!linked, std::memory_order_relaxed);
    effectEnabled.store(!bypassed, std::memory_order_relaxed);

    // Hosts hear of a value only through the parameters' listeners: without this, the framework's LV2 client
    // would go on showing its host the values from before the restore.
    for (const auto& info : tessary::parameterTable)
        parameter(info.index).sendValueChangedMessageToListeners(values[static_cast<size_t>(info.index)]);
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
    constexpr double millisecondsPerSecond = 1000.0;
    const auto seconds =
        static_cast<float>(static_cast<double>(referenceSampleRate) * static_cast<double>(value) /
                           static_cast<double>(getCurrentSampleRate()));
    return static_cast<float>(std::trunc(static_cast<double>(seconds) * millisecondsPerSecond));
}
