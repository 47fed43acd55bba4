#pragma once

#include "processor/Parameters.h"
#include <cstdint>
#include <string>

// What an LV2 host sees of the plug-in, shared by the binding, the editor's UI and the program that writes
// the bundle's Turtle, so the ports the Turtle describes are the ports run() reads.
namespace tessary::lv2
{
// Two plug-ins in one binary: the stereo one at the project's URI, and the one-in/one-out layout beside it.
struct Layout
{
    const char* uriSuffix;
    const char* name;
    int channels;
};

inline constexpr Layout stereo{"", "Tessary", 2};
inline constexpr Layout mono{"/mono", "Tessary Mono", 1};
inline constexpr Layout layouts[] = {stereo, mono};

inline std::string pluginUri(const Layout& layout)
{
    return std::string(TESSARY_LV2_URI) + layout.uriSuffix;
}

// The controls first, one per parameter at the parameter's own index; the audio inputs, then the outputs.
inline constexpr std::uint32_t firstAudioPort = numParameters;
inline constexpr std::uint32_t inputPort(int channel)
{
    return firstAudioPort + static_cast<std::uint32_t>(channel);
}
inline constexpr std::uint32_t outputPort(const Layout& layout, int channel)
{
    return firstAudioPort + static_cast<std::uint32_t>(layout.channels + channel);
}
inline constexpr std::uint32_t portCount(const Layout& layout)
{
    return firstAudioPort + 2u * static_cast<std::uint32_t>(layout.channels);
}

// The editor's two switches in the LV2 state, by these keys, as booleans; the ports' values are the host's.
inline const std::string linkKey = std::string(TESSARY_LV2_URI) + "#link";
inline const std::string bypassKey = std::string(TESSARY_LV2_URI) + "#bypass";

// The editor, an X11 UI in the host's window, for both plug-ins.
inline const std::string uiUri = std::string(TESSARY_LV2_URI) + "#ui";

// The binary's file name in the bundle.
inline constexpr const char* binaryName = "libTessary.so";
} // namespace tessary::lv2
