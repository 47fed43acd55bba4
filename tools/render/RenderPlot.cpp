/*
 * Turns sample streams into a picture: one panel each for input and output and, when an impulse
 * response is given, a third showing its level in decibels. Audio is first fed block by block into
 * a Waveform, which keeps running minima and maxima instead of samples. drawPlot then picks one
 * time span for both waveforms and queries them by seconds, one pixel column at a time, so they
 * line up even if their rates differ. The drawing helpers share the layout constants and a Panel
 * that maps values to pixels. What is painted later covers what came earlier, so the order of
 * drawing calls matters.
 */
#include "tools/render/RenderPlot.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessary::render
{
Waveform::Waveform(int numChannels, double sampleRate)
    : lows(static_cast<size_t>(numChannels)), highs(static_cast<size_t>(numChannels)), rate(sampleRate)
{
}

// Blocks may have any length: `frames` carries on from call to call, so a point can begin in one
// block and end in a later one. `channels` needs a pointer for each channel given to the
// constructor, and there must be at least one.
void Waveform::add(const float* const* channels, int numFrames)
{
    for (int i = 0; i < numFrames; ++i, ++frames)
    {
        const bool startsPoint = frames % framesPerPoint == 0;
        // The store is full at 65536 points, first reached after 65536 * 32 = 2097152 frames.
        // Merging happens just before a new point is pushed, when every stored point is complete.
        // That frame count also divides by 64, so `startsPoint` still holds after the span
        // doubles.
        if (startsPoint && lows.front().size() == mostPoints)
        {
            // An even number of points, and `frames` is a multiple of the doubled span.
            for (size_t channel = 0; channel < lows.size(); ++channel)
                for (size_t point = 0; point < mostPoints / 2; ++point)
                {
                    // Merging in place works because the reads at 2 * point and 2 * point + 1 are
                    // never behind the write at point, so no value is overwritten before it is
                    // used.
                    lows[channel][point] = std::min(lows[channel][2 * point], lows[channel][2 * point + 1]);
                    highs[channel][point] =
                        std::max(highs[channel][2 * point], highs[channel][2 * point + 1]);
                }
            for (auto* points : {&lows, &highs})
                for (auto& channel : *points)
                    channel.resize(mostPoints / 2);
            framesPerPoint *= 2;
        }
        for (size_t channel = 0; channel < lows.size(); ++channel)
        {
            const float sample = channels[channel][i];
            if (startsPoint)
            {
                lows[channel].push_back(sample);
                highs[channel].push_back(sample);
            }
            else
            {
                // back() exists here because the first frame of every point takes the other branch
                // and pushes.
                lows[channel].back() = std::min(lows[channel].back(), sample);
                highs[channel].back() = std::max(highs[channel].back(), sample);
            }
        }
    }
}

// Answers in whole points, so the result can include samples slightly outside the times asked for.
std::optional<juce::Range<float>> Waveform::rangeBetween(int channel, double fromSeconds,
                                                         double toSeconds) const
{
    const auto& low = lows[static_cast<size_t>(channel)];
    const auto& high = highs[static_cast<size_t>(channel)];
    const auto pointAt = [this, &low](double seconds)
    {
        // At 48000 Hz and 32 frames per point, 0.5 s is frame 24000 and so point 750. Clamping to
        // size(), not size() - 1, lets a time past the end be told apart from the last point.
        const auto point = static_cast<long long>(seconds * rate) / framesPerPoint;
        return static_cast<size_t>(std::clamp(point, 0LL, static_cast<long long>(low.size())));
    };
    const size_t first = pointAt(fromSeconds);
    // `last` is exclusive; an interval narrower than a point still gets the one point it falls in.
    const size_t last = std::max(first + 1, pointAt(toSeconds));
    if (first >= low.size())
        return std::nullopt;
    const auto end = static_cast<std::ptrdiff_t>(std::min(last, low.size()));
    const auto begin = static_cast<std::ptrdiff_t>(first);
    return juce::Range<float>(*std::min_element(low.begin() + begin, low.begin() + end),
                              *std::max_element(high.begin() + begin, high.begin() + end));
}

namespace
{
constexpr int imageWidth = 1200;
constexpr int marginLeft = 72;
constexpr int marginRight = 24;
constexpr int titleHeight = 30;
constexpr int panelHeight = 200;
constexpr int axisHeight = 34;
constexpr int plotWidth = imageWidth - marginLeft - marginRight;
constexpr float floorDecibels = -90.0f;
constexpr float ceilingDecibels = 6.0f;

const juce::Colour background{0xfff7f7f5};
const juce::Colour panelColour{0xffffffff};
const juce::Colour gridColour{0xffdddddd};
const juce::Colour textColour{0xff333333};
// One colour per channel, so plots take two channels at most. The alpha of 0xcc lets the channel
// underneath show through.
const std::array<juce::Colour, 2> channelColours{juce::Colour(0xcc1f6fb4), juce::Colour(0xccd9711a)};

// A step for about `count` ticks over `span`: 1, 2 or 5 times a power of ten.
double tickStep(double span, int count)
{
    const double rough = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough)
            return factor * power;
    return 10.0 * power;
}

juce::String tickText(double value, double step)
{
    return juce::String(value, step < 1.0 ? (step < 0.1 ? 2 : 1) : 0);
}

// The constructor paints the title and the background, so axes come next, then columns over the
// grid lines, and frame() last to keep the border visible.
class Panel
{
public:
    Panel(juce::Graphics& graphicsToUse, int top, const juce::String& title)
        : g(graphicsToUse), area(marginLeft, top + titleHeight, plotWidth, panelHeight)
    {
        g.setColour(textColour);
        g.setFont(juce::Font(16.0f, juce::Font::bold));
        g.drawText(title, marginLeft, top, plotWidth, titleHeight, juce::Justification::centredLeft);
        g.setColour(panelColour);
        g.fillRect(area);
    }

    // Vertical grid lines and their labels under the panel.
    void timeAxis(double span, const juce::String& unit)
    {
        const double step = tickStep(span, 10);
        g.setFont(juce::Font(13.0f));
        // The small allowance keeps the final tick when repeated addition has rounded it just
        // above the span.
        for (double tick = 0.0; tick <= span + step * 1e-6; tick += step)
        {
            const int x = xOf(tick / span);
            g.setColour(gridColour);
            g.drawVerticalLine(x, static_cast<float>(area.getY()), static_cast<float>(area.getBottom()));
            g.setColour(textColour);
            g.drawText(tickText(tick, step), x - 40, area.getBottom() + 2, 80, 16,
                       juce::Justification::centred);
        }
        g.drawText(unit, area.getX(), area.getBottom() + 17, area.getWidth(), 16,
                   juce::Justification::centred);
    }

    // Horizontal grid lines at the given values of a range shown from bottom to top.
    void valueAxis(juce::Range<float> range, std::initializer_list<float> ticks, const juce::String& unit)
    {
        g.setFont(juce::Font(13.0f));
        for (const float tick : ticks)
        {
            const int y = yOf(range, tick);
            g.setColour(gridColour);
            g.drawHorizontalLine(y, static_cast<float>(area.getX()), static_cast<float>(area.getRight()));
            g.setColour(textColour);
            g.drawText(juce::String(tick, tick == std::floor(tick) ? 0 : 1), 0, y - 8, marginLeft - 6, 16,
                       juce::Justification::centredRight);
        }
        g.drawText(unit, 0, area.getY() - 18, marginLeft - 6, 16, juce::Justification::centredRight);
    }

    // One column from one value to another, clipped to the panel.
    void column(int x, juce::Range<float> range, float from, float to, juce::Colour colour)
    {
        // Pixel rows count downwards, so the larger value gives the top. The height is at least 1,
        // or a constant signal would vanish.
        const int top = yOf(range, std::max(from, to));
        const int bottom = yOf(range, std::min(from, to));
        g.setColour(colour);
        g.fillRect(area.getX() + x, top, 1, std::max(1, bottom - top));
    }

    void frame()
    {
        g.setColour(textColour.withAlpha(0.5f));
        g.drawRect(area);
    }

    int xOf(double proportion) const
    {
        // Returns an image coordinate, while column() takes an offset from the panel's left edge.
        // Width less one puts proportion 1 on the last pixel column inside the panel, 72 + 1103 =
        // 1175.
        return area.getX() + static_cast<int>(std::lround(proportion * (area.getWidth() - 1)));
    }

    int yOf(juce::Range<float> range, float value) const
    {
        // Clipping pins samples beyond the range to the panel's edge instead of drawing over its
        // neighbours.
        const float clipped = range.clipValue(value);
        const float proportion = (clipped - range.getStart()) / range.getLength();
        return area.getBottom() - 1 -
               static_cast<int>(std::lround(proportion * static_cast<float>(area.getHeight() - 1)));
    }

private:
    juce::Graphics& g;
    juce::Rectangle<int> area;
};

void drawWaveform(juce::Graphics& g, int top, const juce::String& title, const Waveform& waveform,
                  double span)
{
    Panel panel(g, top, title);
    const juce::Range<float> range(-1.0f, 1.0f);
    panel.valueAxis(range, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}, "");
    panel.timeAxis(span, "time (s)");
    // Counting down paints the first channel last, leaving it on top.
    for (int channel = waveform.getNumChannels() - 1; channel >= 0; --channel)
        for (int x = 0; x < plotWidth; ++x)
        {
            const auto samples =
                waveform.rangeBetween(channel, span * x / plotWidth, span * (x + 1) / plotWidth);
            // A waveform shorter than the shared span has no range past its end, so those columns
            // stay blank.
            if (samples.has_value())
                panel.column(x, range, samples->getStart(), samples->getEnd(),
                             channelColours[static_cast<size_t>(channel)]);
        }
    panel.frame();
}

void drawEchoes(juce::Graphics& g, int top, const ImpulseResponse& impulse)
{
    Panel panel(g, top, "Impulse response: echoes of a single click at these settings");
    const juce::Range<float> range(floorDecibels, ceilingDecibels);
    panel.valueAxis(range, {0.0f, -30.0f, -60.0f, -90.0f}, "dB");
    const size_t length = impulse.channels.empty() ? 0 : impulse.channels.front().size();
    // The minimum of 1 ms keeps the span positive for an empty response. The axis follows the
    // first channel's length, while each channel below is spread by its own size, so the channels
    // should be equally long.
    const double spanMilliseconds = std::max(1.0, 1000.0 * static_cast<double>(length) / impulse.sampleRate);
    panel.timeAxis(spanMilliseconds, "time (ms)");
    for (size_t channel = impulse.channels.size(); channel-- > 0;)
    {
        const auto& samples = impulse.channels[channel];
        for (int x = 0; x < plotWidth; ++x)
        {
            // Multiplying before dividing spreads the samples evenly over the 1104 columns: 2208
            // samples give two per column, and 552 repeat each sample in two columns. An empty
            // channel skips the loop below and keeps a peak of 0.
            const auto from = samples.size() * static_cast<size_t>(x) / plotWidth;
            const auto to = std::max(from + 1, samples.size() * static_cast<size_t>(x + 1) / plotWidth);
            float peak = 0.0f;
            for (size_t i = from; i < std::min(to, samples.size()); ++i)
                peak = std::max(peak, std::abs(samples[i]));
            const float level = juce::Decibels::gainToDecibels(peak, floorDecibels);
            // Silence comes back as exactly the floor and must be skipped, since column() would
            // still draw one pixel for it. A peak of 0.5 is about -6 dB and is drawn.
            if (level > floorDecibels)
                panel.column(x, range, floorDecibels, level, channelColours[channel]);
        }
    }
    panel.frame();
}

void drawLegend(juce::Graphics& g, int numChannels)
{
    g.setFont(juce::Font(14.0f));
    const char* const names[] = {"left", "right"};
    for (int channel = 0; channel < numChannels; ++channel)
    {
        // The legend starts at 1200 - 24 - 150 = 1026; the title in drawPlot ends at 72 + 944 =
        // 1016, so the two do not overlap.
        const int x = imageWidth - marginRight - 150 + 75 * channel;
        g.setColour(channelColours[static_cast<size_t>(channel)]);
        g.fillRect(x, 12, 14, 14);
        g.setColour(textColour);
        g.drawText(numChannels == 1 ? "mono" : names[channel], x + 18, 10, 55, 18,
                   juce::Justification::centredLeft);
    }
}
} // namespace

juce::Image drawPlot(const juce::String& title, const Waveform& input, const Waveform& output,
                     const ImpulseResponse* impulse)
{
    constexpr int panelStep = titleHeight + panelHeight + axisHeight;
    constexpr int headerHeight = 36;
    const int panels = impulse != nullptr ? 3 : 2;
    // Each panel takes 30 + 200 + 34 = 264 rows, so the image is 572 high with two panels and 836
    // with three.
    juce::Image image(juce::Image::RGB, imageWidth, headerHeight + panels * panelStep + 8, true);
    juce::Graphics g(image);
    g.fillAll(background);
    g.setColour(textColour);
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawFittedText(title, marginLeft, 6, plotWidth - 160, 24, juce::Justification::centredLeft, 1, 0.7f);
    drawLegend(g, output.getNumChannels());

    // One span for both panels keeps equal times above each other, even when the output runs
    // longer than the input. The lower limit keeps it positive when both are empty.
    const double span = std::max({input.getSeconds(), output.getSeconds(), 1.0e-3});
    drawWaveform(g, headerHeight, "Input", input, span);
    drawWaveform(g, headerHeight + panelStep, "Output", output, span);
    if (impulse != nullptr)
        drawEchoes(g, headerHeight + 2 * panelStep, *impulse);
    return image;
}
} // namespace tessary::render
