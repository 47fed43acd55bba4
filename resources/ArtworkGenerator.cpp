// Draws the editor's bitmaps and writes them both as JPEG files and as a C++ source embedding their bytes.
// Usage: ArtworkGenerator <jpeg-folder> <artwork-cpp>
// Run it again after changing a drawing; the output is byte-for-byte the same on every run.

#include <iostream>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace
{
namespace palette
{
const juce::Colour panel{0xff454545};
const juce::Colour accentBlue{0xff0090ff};
const juce::Colour midGrey{0xff909090};
const juce::Colour plate{0xffc3c3c3};
const juce::Colour plateBorder{0xff2b2b2b};
const juce::Colour plateLettering{0xff7a7a7a};
const juce::Colour bypassFrame{0xff8f8f8f};
const juce::Colour bypassOff{0xff818181};
const juce::Colour bypassOn{0xff117acd};
const juce::Colour meterBar{0xff1579c5};
} // namespace palette

// High enough that one-pixel lines and small text keep their edges after compression.
constexpr float jpegQuality = 0.95f;

// The family is named explicitly: JUCE's default sans-serif on Linux is whichever of Verdana, Bitstream Vera,
// Liberation or DejaVu happens to be installed, and the embedded bytes must not depend on the build machine.
// DejaVu Sans comes from Debian's fonts-dejavu-core, which scripts/setup.sh installs.
const juce::String fontFamily{"DejaVu Sans"};

juce::Font makeFont(bool bold, float height)
{
    return juce::Font(fontFamily, bold ? "Bold" : "Book", height);
}

// JUCE quietly falls back to another face of the family, or to none, when a style is missing.
bool fontIsAvailable(bool bold)
{
    return juce::Font::findAllTypefaceStyles(fontFamily).contains(makeFont(bold, 10.0f).getTypefaceStyle());
}

// Outline of a line of text with its origin at the left end of the baseline.
juce::Path textOutline(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    return outline;
}

// Sizes fonts by the height of their capitals, which is what the pixel layout is built around.
juce::Font fontWithCapHeight(bool bold, float capHeight)
{
    constexpr float probeHeight = 100.0f;
    const auto capitalHeight = textOutline(makeFont(bold, probeHeight), "H").getBounds().getHeight();
    return makeFont(bold, probeHeight * capHeight / capitalHeight);
}

void drawCentredText(juce::Graphics& g, const juce::Font& font, const juce::String& text, float centreX,
                     float baselineY)
{
    const auto outline = textOutline(font, text);
    const auto inkCentreX = outline.getBounds().getCentreX();
    g.fillPath(outline, juce::AffineTransform::translation(centreX - inkCentreX, baselineY));
}

// Stretches the glyphs' ink to exactly fill a box, for letters whose pixel extent is fixed.
void drawTextFilling(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                     juce::Rectangle<float> box)
{
    const auto outline = textOutline(font, text);
    g.fillPath(outline, juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit)
                            .getTransformToFit(outline.getBounds(), box));
}

juce::Image drawLinkBracket()
{
    constexpr int width = 260;
    constexpr int height = 21;
    constexpr int strokeWidth = 2;
    // These three columns meet the two channel groups and the centre of the LINK switch below.
    constexpr int leftStrokeX = 8;
    constexpr int rightStrokeX = 250;
    constexpr int stubX = 128;
    constexpr int stubWidth = 3;
    constexpr int barY = 10;
    constexpr int cornerRadius = 5;

    constexpr int barBottom = barY + strokeWidth;
    constexpr int cornerCentreY = barBottom - cornerRadius;
    constexpr int leftCornerCentreX = leftStrokeX + cornerRadius;
    constexpr int rightCornerCentreX = rightStrokeX + strokeWidth - cornerRadius;

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(palette::panel);
    g.setColour(palette::midGrey);

    // Straight runs are whole-pixel rectangles so they stay crisp; only the corners are anti-aliased.
    g.fillRect(leftStrokeX, 0, strokeWidth, cornerCentreY);
    g.fillRect(rightStrokeX, 0, strokeWidth, cornerCentreY);
    g.fillRect(leftCornerCentreX, barY, rightCornerCentreX - leftCornerCentreX, strokeWidth);
    g.fillRect(stubX, barBottom, stubWidth, height - barBottom);

    constexpr float diameter = 2.0f * cornerRadius;
    constexpr float innerProportion = float(cornerRadius - strokeWidth) / float(cornerRadius);
    constexpr float pi = juce::MathConstants<float>::pi;
    juce::Path corners;
    // JUCE's angles run clockwise from twelve o'clock: the left corner turns from down to right, the right
    // corner from right to down.
    corners.addPieSegment(float(leftCornerCentreX - cornerRadius), float(cornerCentreY - cornerRadius),
                          diameter, diameter, pi, 1.5f * pi, innerProportion);
    corners.addPieSegment(float(rightCornerCentreX - cornerRadius), float(cornerCentreY - cornerRadius),
                          diameter, diameter, 0.5f * pi, pi, innerProportion);
    g.fillPath(corners);
    return image;
}

juce::Image drawLinkSwitch(juce::Colour lettering)
{
    constexpr int width = 60;
    constexpr int height = 24;
    constexpr int borderWidth = 2;
    constexpr int lineWidth = 1;
    constexpr float capHeight = 10.0f;

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(palette::plateBorder);
    g.setColour(palette::midGrey);
    g.fillRect(image.getBounds().reduced(borderWidth));
    g.setColour(palette::plate);
    g.fillRect(image.getBounds().reduced(borderWidth + lineWidth));

    // Capitals on whole rows, centred vertically: rows 7 to 16.
    const float baselineY = float(height) * 0.5f + capHeight * 0.5f;
    g.setColour(lettering);
    drawCentredText(g, fontWithCapHeight(true, capHeight), "LINK", float(width) * 0.5f, baselineY);
    return image;
}

juce::Image drawBypassSwitch(juce::Colour fill)
{
    constexpr int width = 24;
    constexpr int height = 23;
    constexpr int frameWidth = 3;

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(palette::bypassFrame);
    g.setColour(fill);
    g.fillRect(image.getBounds().reduced(frameWidth));
    return image;
}

juce::Image drawMeterBar()
{
    // One column, stretched sideways by the editor to the current level.
    juce::Image image(juce::Image::RGB, 1, 8, true);
    image.clear(image.getBounds(), palette::meterBar);
    return image;
}

juce::Image drawMeterScale()
{
    constexpr int width = 242;
    constexpr int height = 94;
    constexpr int scaleLeft = 21;
    constexpr int scaleRight = 230;
    constexpr float pixelsPerDecibel = 3.5f;
    constexpr float lowestDecibels = -60.0f;
    constexpr int tickLength = 7;
    constexpr int labelGap = 2;
    constexpr float labelCapHeight = 7.0f;
    constexpr float headingCapHeight = 8.0f;
    constexpr float headingBaselineY = 10.0f;
    constexpr int channelLetterX = 11;
    constexpr int channelLetterWidth = 4;
    constexpr int channelLetterHeight = 8;
    constexpr int tickDecibels[] = {-60, -48, -36, -24, -12, -6, 0};

    struct ChannelScale
    {
        int lineY;
        const char* letter;
    };
    // Each scale sits just above its channel's meter bar, which starts on the row below the ticks.
    constexpr ChannelScale scales[] = {{33, "L"}, {67, "R"}};

    juce::Image image(juce::Image::RGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(palette::panel);
    g.setColour(palette::midGrey);

    const auto scaleCentreX = float(scaleLeft + scaleRight + 1) * 0.5f;
    drawCentredText(g, fontWithCapHeight(false, headingCapHeight), "Output signal meter [dB]", scaleCentreX,
                    headingBaselineY);

    const auto labelFont = fontWithCapHeight(false, labelCapHeight);
    // The letters are stretched into their boxes, so this height only needs to be nominal.
    const auto letterFont = makeFont(false, float(channelLetterHeight));

    for (const auto& scale : scales)
    {
        g.fillRect(scaleLeft, scale.lineY, scaleRight - scaleLeft + 1, 1);

        for (const auto decibels : tickDecibels)
        {
            // 0 dB lies on the bar's far edge, one column past its last pixel, so that tick is pulled back
            // onto the bar.
            const auto tickX =
                juce::jmin(scaleRight, scaleLeft + juce::roundToInt((float(decibels) - lowestDecibels) *
                                                                    pixelsPerDecibel));
            g.fillRect(tickX, scale.lineY, 1, tickLength);
            drawCentredText(g, labelFont, juce::String(decibels), float(tickX) + 0.5f,
                            float(scale.lineY - labelGap));
        }

        const juce::Rectangle<int> letterBox(channelLetterX, scale.lineY + tickLength, channelLetterWidth,
                                             channelLetterHeight);
        drawTextFilling(g, letterFont, scale.letter, letterBox.toFloat());
    }

    return image;
}

struct Picture
{
    juce::String name;
    juce::Image image;
};

juce::MemoryBlock encodeJpeg(const juce::Image& image)
{
    juce::MemoryOutputStream stream;
    juce::JPEGImageFormat format;
    format.setQuality(jpegQuality);

    if (!format.writeImageToStream(image, stream))
        return {};

    return stream.getMemoryBlock();
}

juce::String arrayDefinition(const juce::String& name, const juce::MemoryBlock& bytes)
{
    constexpr int bytesPerLine = 17;
    const auto* data = static_cast<const juce::uint8*>(bytes.getData());
    const auto size = int(bytes.getSize());

    juce::String text;
    text << "const unsigned char " << name << "[] = {";

    for (int i = 0; i < size; ++i)
    {
        text << (i % bytesPerLine == 0 ? "\n    " : " ") << "0x"
             << juce::String::toHexString(data[i]).paddedLeft('0', 2) << (i + 1 < size ? "," : "");
    }

    text << "};\nconst int " << name << "Size = " << size << ";\n";
    return text;
}

juce::String artworkSource(const std::vector<Picture>& pictures, const std::vector<juce::MemoryBlock>& jpegs)
{
    juce::String text;
    text << "// Generated by ArtworkGenerator from its drawing code; do not edit by hand.\n\n";
    // The header's extern declarations give these constants external linkage.
    text << "#include \"Artwork.h\"\n\nnamespace artwork\n{\n";

    for (size_t i = 0; i < pictures.size(); ++i)
        text << (i > 0 ? "\n" : "") << arrayDefinition(pictures[i].name, jpegs[i]);

    text << "} // namespace artwork\n";
    return text;
}

juce::File fileFromArgument(const char* argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argument));
}

// Leaves a file untouched when its content is already right, so rebuilds don't see a changed timestamp.
bool writeIfChanged(const juce::File& file, const juce::MemoryBlock& content)
{
    juce::MemoryBlock existing;

    if (file.existsAsFile() && file.loadFileAsData(existing) && existing == content)
        return true;

    return file.replaceWithData(content.getData(), content.getSize());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: ArtworkGenerator <jpeg-folder> <artwork-cpp>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (!fontIsAvailable(false) || !fontIsAvailable(true))
    {
        std::cerr << "ArtworkGenerator: font " << fontFamily << " (Book and Bold) not found\n";
        return 1;
    }

    const auto jpegFolder = fileFromArgument(argv[1]);
    const auto sourceFile = fileFromArgument(argv[2]);

    const std::vector<Picture> pictures{
        {"linkBracketJpeg", drawLinkBracket()},
        {"linkOffJpeg", drawLinkSwitch(palette::plateLettering)},
        {"linkOnJpeg", drawLinkSwitch(palette::accentBlue)},
        {"bypassOffJpeg", drawBypassSwitch(palette::bypassOff)},
        {"bypassOnJpeg", drawBypassSwitch(palette::bypassOn)},
        {"meterBarJpeg", drawMeterBar()},
        {"meterScaleJpeg", drawMeterScale()},
    };

    if (!jpegFolder.createDirectory())
    {
        std::cerr << "ArtworkGenerator: cannot create " << jpegFolder.getFullPathName() << "\n";
        return 1;
    }

    std::vector<juce::MemoryBlock> jpegs;

    for (const auto& picture : pictures)
    {
        auto jpeg = encodeJpeg(picture.image);
        const auto file = jpegFolder.getChildFile(picture.name + ".jpg");

        if (jpeg.isEmpty() || !writeIfChanged(file, jpeg))
        {
            std::cerr << "ArtworkGenerator: cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        jpegs.push_back(std::move(jpeg));
    }

    const auto source = artworkSource(pictures, jpegs).toStdString();

    if (!sourceFile.getParentDirectory().createDirectory() ||
        !writeIfChanged(sourceFile, juce::MemoryBlock(source.data(), source.size())))
    {
        std::cerr << "ArtworkGenerator: cannot write " << sourceFile.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
