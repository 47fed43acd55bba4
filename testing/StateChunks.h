#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessary::test
{
// Any text in the framework's binary wrapper for XML, laid out as the plug-in writes its state: a magic
// number, the text's length, the text and a terminating zero.
inline std::vector<std::uint8_t> chunkAround(const std::string& text)
{
    const std::uint32_t words[] = {0x21324356u, static_cast<std::uint32_t>(text.size())};
    std::vector<std::uint8_t> chunk;
    for (const auto word : words)
        for (int i = 0; i < 4; ++i)
            chunk.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    chunk.insert(chunk.end(), text.begin(), text.end());
    chunk.push_back(0);
    return chunk;
}

// The chunk with elements nested inside its state element, so that the deepest lies the given number of
// levels deep; the header's length agrees with the text.
inline std::vector<std::uint8_t> nestedChunk(const std::vector<std::uint8_t>& chunk, int depth)
{
    const int levels = depth - 1;
    std::string text(chunk.begin() + 8, chunk.end() - 1);
    std::string nesting;
    for (int level = 0; level < levels; ++level)
        nesting += "<Extra>";
    for (int level = 0; level < levels; ++level)
        nesting += "</Extra>";
    text.insert(text.rfind("</TessaryState>"), nesting);
    return chunkAround(text);
}
} // namespace tessary::test
