#pragma once
// The plug-in's chunk inside the states the framework's VST3 and LV2 hosting hand a host. VST3: the chunk
// and the client's trailer are the component's state, in base64 in the host's XML. LV2: the chunk is a
// base64 string property in the state's Turtle text.

#include <cstdint>
#include <juce_audio_processors/juce_audio_processors.h>
#include <string>
#include <vector>

namespace tessary::test::hosted
{
using Chunk = std::vector<std::uint8_t>;

inline Chunk bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return {data, data + block.getSize()};
}

// The chunk as the text of its XML, so two chunks compare by what they hold.
inline std::string stateText(const Chunk& chunk)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    return xml != nullptr ? xml->toString().toStdString() : std::string("(no state)");
}

inline Chunk vst3ChunkOf(const juce::MemoryBlock& hostState)
{
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock component;
    if (xml == nullptr || xml->getChildByName("IComponent") == nullptr ||
        !component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText()))
        return {};
    return bytesOf(component);
}

inline juce::MemoryBlock vst3Wrap(const Chunk& chunk, const juce::MemoryBlock&)
{
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")
        ->addTextElement(juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(state, result);
    return result;
}

// The quoted text after the state property's name.
inline juce::Range<int> lv2StateStringRange(const juce::String& turtle)
{
    const int property = turtle.indexOf("StateString");
    const int open = property < 0 ? -1 : turtle.indexOfChar(property, '"');
    const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    return close < 0 ? juce::Range<int>() : juce::Range<int>(open + 1, close);
}

inline Chunk lv2ChunkOf(const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString();
    const auto range = lv2StateStringRange(turtle);
    juce::MemoryBlock chunk;
    if (range.isEmpty() || !chunk.fromBase64Encoding(turtle.substring(range.getStart(), range.getEnd())))
        return {};
    return bytesOf(chunk);
}

inline juce::MemoryBlock lv2Wrap(const Chunk& chunk, const juce::MemoryBlock& templateState)
{
    const auto turtle = templateState.toString();
    const auto range = lv2StateStringRange(turtle);
    const auto wrapped =
        turtle.replaceSection(range.getStart(), range.getLength(),
                              juce::MemoryBlock(chunk.data(), chunk.size()).toBase64Encoding());
    return juce::MemoryBlock(wrapped.toRawUTF8(), wrapped.getNumBytesAsUTF8());
}
} // namespace tessary::test::hosted
