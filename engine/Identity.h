#pragma once

#include <cstdint>

// Who the plug-in says it is. Every format, the binding, the editor and the tests read these.
namespace tessary::identity
{
inline constexpr const char* name = "Tessary";
inline constexpr const char* vendor = "KESSMARK";

// Major in bits 16 and up, minor in 8-15, build in 0-7: 1.0.0.
inline constexpr std::int32_t version = 0x10000;

constexpr std::int32_t fourCharCode(const char (&code)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])));
}

inline constexpr std::int32_t uniqueId = fourCharCode("KESS");

inline constexpr int editorWidth = 680;
inline constexpr int editorHeight = 450;
} // namespace tessary::identity
