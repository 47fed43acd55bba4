#pragma once
// The plug-in's chunk inside the states the framework's VST3 and LV2 hosting hand a host. VST3: the chunk
// and the client's trailer are the component's state, in base64 in the host's XML. LV2: the same settings as
// port values and two state properties in the state's Turtle text.

#include "processor/SavedState.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <juce_audio_processors/juce_audio_processors.h>
#include <limits>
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

// LV2 keeps no chunk: the host's state holds each port's value by its symbol and the plug-in's LINK and
// BYPASS as booleans. The chunk stands for the same settings, so a state compares and moves between formats
// as the others' do.
inline const juce::String lv2LinkKey = juce::String(TESSARY_LV2_URI) + "#link";
inline const juce::String lv2BypassKey = juce::String(TESSARY_LV2_URI) + "#bypass";

// The literal after a predicate in the state's Turtle, from the given position on, without quotes or type.
inline juce::String lv2LiteralAfter(const juce::String& turtle, const juce::String& predicate, int from)
{
    const int at = turtle.indexOf(from, predicate);
    if (at < 0)
        return {};
    const auto rest = turtle.substring(at + predicate.length()).trimStart();
    const auto token = rest.upToFirstOccurrenceOf(" ", false, false)
                           .upToFirstOccurrenceOf("\n", false, false)
                           .upToFirstOccurrenceOf(";", false, false)
                           .upToFirstOccurrenceOf("]", false, false)
                           .trim();
    return token.upToFirstOccurrenceOf("^^", false, false).unquoted();
}

inline Chunk lv2ChunkOf(const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString();
    SavedState state;
    for (const auto& info : parameterTable)
    {
        const int port = turtle.indexOf("lv2:symbol \"" + juce::String(info.name) + "\"");
        if (port < 0)
            return {};
        // The host writes no number for a port holding NaN.
        const int next = turtle.indexOf(port + 1, "lv2:symbol");
        const int valueAt = turtle.indexOf(port, "pset:value");
        const bool hasValue = valueAt >= 0 && (next < 0 || valueAt < next);
        state.values[static_cast<size_t>(info.index)] =
            hasValue ? std::strtof(lv2LiteralAfter(turtle, "pset:value", port).toRawUTF8(), nullptr)
                     : std::numeric_limits<float>::quiet_NaN();
    }
    state.linked = lv2LiteralAfter(turtle, "<" + lv2LinkKey + ">", 0) == "true";
    state.bypassed = lv2LiteralAfter(turtle, "<" + lv2BypassKey + ">", 0) == "true";
    juce::MemoryBlock chunk;
    writeState(state, chunk);
    return bytesOf(chunk);
}

// The host's state with each of the plug-in's switches holding what it cannot read as one: a text.
inline juce::MemoryBlock lv2WithUnreadableSwitches(const juce::MemoryBlock& hostState)
{
    auto turtle = hostState.toString();
    for (const auto& key : {lv2LinkKey, lv2BypassKey})
    {
        const auto value = lv2LiteralAfter(turtle, "<" + key + ">", 0);
        const int at = turtle.indexOf("<" + key + ">");
        if (at >= 0 && value.isNotEmpty())
            turtle = turtle.replaceSection(turtle.indexOf(at, value), value.length(), "\"damaged\"");
    }
    return juce::MemoryBlock(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
}

// The state a host would hold for the chunk's settings. A chunk the plug-in would refuse stands for a state
// the plug-in cannot read: the host's state as it was, with switches that are not booleans.
inline juce::MemoryBlock lv2Wrap(const Chunk& chunk, const juce::MemoryBlock& templateState)
{
    const auto state = readState(chunk.data(), static_cast<int>(chunk.size()));
    if (!state.has_value())
        return lv2WithUnreadableSwitches(templateState);
    const juce::String uri(TESSARY_LV2_URI);
    juce::String turtle = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                          "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                          "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                          "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n<" +
                          uri + "/savedState>\n    a pset:Preset ;\n    lv2:appliesTo <" + uri +
                          "> ;\n    lv2:port ";
    const char* separator = "";
    for (const auto& info : parameterTable)
    {
        char value[32];
        std::snprintf(value, sizeof value, "%.9g",
                      static_cast<double>(state->values[static_cast<size_t>(info.index)]));
        turtle << separator << "[ lv2:symbol \"" << info.name << "\" ; pset:value \"" << value
               << "\"^^xsd:float ]";
        separator = " , ";
    }
    const auto boolean = [](bool on) { return on ? "true" : "false"; };
    turtle << " ;\n    state:state [ <" << lv2LinkKey << "> " << boolean(state->linked) << " ; <"
           << lv2BypassKey << "> " << boolean(state->bypassed) << " ] .\n";
    return juce::MemoryBlock(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
}
} // namespace tessary::test::hosted
