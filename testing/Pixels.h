#pragma once

#include <cstdint>
#include <vector>

namespace tessary::host
{
// A picture of an editor as the host's window system holds it.
struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb; // row by row, 0xffRRGGBB

    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * width + x)]; }
};
} // namespace tessary::host
