#pragma once

// What the tests look for in a grabbed editor panel, on any window system: colours within the JPEG
// encoder's tolerance, blue areas, and the landmarks of the panel.

#include "processor/Identity.h"
#include "testing/Pixels.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>

namespace tessary::test
{
struct Rgb
{
    int red, green, blue;
};

inline Rgb rgbOf(std::uint32_t argb)
{
    return {static_cast<int>((argb >> 16) & 0xff), static_cast<int>((argb >> 8) & 0xff),
            static_cast<int>(argb & 0xff)};
}

// JPEG pictures come back within a few steps of the colour they were drawn in.
inline testing::AssertionResult looksLike(const host::Pixels& pixels, int x, int y, Rgb expected)
{
    constexpr int tolerance = 10;
    if (x >= pixels.width || y >= pixels.height)
        return testing::AssertionFailure() << "the editor shows nothing at " << x << ", " << y;
    const auto actual = rgbOf(pixels.at(x, y));
    if (std::abs(actual.red - expected.red) <= tolerance &&
        std::abs(actual.green - expected.green) <= tolerance &&
        std::abs(actual.blue - expected.blue) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel at " << x << ", " << y << " is " << actual.red << ", "
                                       << actual.green << ", " << actual.blue << "; expected about "
                                       << expected.red << ", " << expected.green << ", " << expected.blue;
}

// Pixels of a clearly blue hue inside a rectangle of the panel.
inline int countBluePixels(const host::Pixels& pixels, int x, int y, int width, int height)
{
    int count = 0;
    for (int row = y; row < std::min(y + height, pixels.height); ++row)
        for (int column = x; column < std::min(x + width, pixels.width); ++column)
        {
            const auto rgb = rgbOf(pixels.at(column, row));
            if (rgb.blue > rgb.red + 80)
                ++count;
        }
    return count;
}

constexpr int panelWidth = identity::editorWidth;
constexpr int panelHeight = identity::editorHeight;

constexpr Rgb panelGrey{0x45, 0x45, 0x45};
constexpr Rgb meterBlue{21, 121, 197};
constexpr Rgb linkPlate{195, 195, 195};
constexpr Rgb bypassGrey{129, 129, 129};
constexpr Rgb bypassBlue{17, 122, 205};

// Inside the LINK plate away from its lettering, and the BYPASS square's centre.
constexpr int plateX = 313, plateY = 270;
constexpr int bypassX = 640, bypassY = 416;
} // namespace tessary::test
