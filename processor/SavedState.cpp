#include "processor/SavedState.h"

#include <algorithm>
#include <cmath>
#include <juce_audio_processors/juce_audio_processors.h>
#include <limits>
#include <string_view>

namespace tessary
{
namespace
{
// Saved state: one element with the switches and a child per parameter, by name.
const juce::Identifier stateTag{"TessaryState"};
const juce::Identifier parameterTag{"Parameter"};
const juce::Identifier versionAttribute{"version"};
const juce::Identifier linkedAttribute{"linked"};
const juce::Identifier bypassedAttribute{"bypassed"};
const juce::Identifier idAttribute{"id"};
const juce::Identifier valueAttribute{"value"};
// The version this plug-in writes, and the oldest it still restores.
constexpr int currentVersion = 1;
constexpr int oldestVersion = 1;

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

// Where a later version converts an older chunk to its own layout before it is read, one version at a time:
// a step adds what the older version could not hold, such as the Parameter element of a parameter it did not
// have, with that parameter's default. Version 1 is the first, so no chunk needs converting yet.
void upgradeToCurrentVersion(juce::XmlElement& state, int version)
{
    juce::ignoreUnused(state, version);
}
} // namespace

void writeState(const SavedState& saved, juce::MemoryBlock& destination)
{
    juce::XmlElement state(stateTag);
    state.setAttribute(versionAttribute, currentVersion);
    state.setAttribute(linkedAttribute, saved.linked ? 1 : 0);
    state.setAttribute(bypassedAttribute, saved.bypassed ? 1 : 0);
    for (const auto& info : parameterTable)
    {
        auto* element = state.createNewChildElement(parameterTag);
        element->setAttribute(idAttribute, info.name);
        storeNumber(*element, valueAttribute, saved.values[static_cast<size_t>(info.index)]);
    }
    juce::AudioProcessor::copyXmlToBinary(state, destination);
}

// Projects outlive versions. A later version that adds a parameter writes a higher version number and still
// restores every older chunk: what an older chunk holds is restored, and each parameter it cannot know takes
// its default. Parameters are never renamed or given another meaning, and the version-1 chunk kept with the
// tests must keep restoring exactly.
std::optional<SavedState> readState(const void* data, int sizeInBytes)
{
    if (data == nullptr || !isPlainShallowXmlChunk(data, sizeInBytes))
        return std::nullopt;
    const auto state = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (state == nullptr || !state->hasTagName(stateTag))
        return std::nullopt;
    const int version = state->getIntAttribute(versionAttribute);
    if (version < oldestVersion || version > currentVersion)
        return std::nullopt;
    upgradeToCurrentVersion(*state, version);

    SavedState saved;
    if (!parseStoredFlag(*state, linkedAttribute, saved.linked) ||
        !parseStoredFlag(*state, bypassedAttribute, saved.bypassed))
        return std::nullopt;

    std::array<bool, numParameters> found{};
    for (const auto* element : state->getChildWithTagNameIterator(parameterTag))
    {
        const auto id = element->getStringAttribute(idAttribute);
        for (const auto& info : parameterTable)
        {
            const auto index = static_cast<size_t>(info.index);
            if (id != info.name)
                continue;
            if (found[index] ||
                !parseStoredNumber(element->getStringAttribute(valueAttribute), saved.values[index]))
                return std::nullopt;
            found[index] = true;
        }
    }
    if (std::find(found.begin(), found.end(), false) != found.end())
        return std::nullopt;
    return saved;
}
} // namespace tessary
