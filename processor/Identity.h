#pragma once

#include "processor/ProjectIdentity.h"

#include <cstdint>

// Who the plug-in says it is. Every format, the binding, the editor and the tests read these; the name, the
// vendor, the version and the VST2 id come from the project (CMakeLists.txt).
namespace tessary::identity
{
// Major in bits 16 and up, minor in 8-15, build in 0-7, as the framework's formats count it.
inline constexpr std::int32_t version = (versionMajor << 16) | (versionMinor << 8) | versionPatch;

constexpr std::int32_t fourCharCode(const char (&code)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

inline constexpr std::int32_t uniqueId = fourCharCode(vst2UniqueIdCode);

inline constexpr int editorWidth = 680;
inline constexpr int editorHeight = 450;
} // namespace tessary::identity
