#include "processor/Parameters.h"

#include "processor/EchoSettings.h"
#include <cmath>

namespace tessary
{
namespace
{
constexpr double millisecondsPerSecond = 1000.0;
constexpr double percentPerValue = 100.0;
constexpr double decibelsPerDecade = 20.0;
// Output 1 is twice the input: +6 dB.
constexpr double outputGainPerValue = 2.0;

const ParameterInfo& infoOf(ParameterIndex index) noexcept
{
    return parameterTable[static_cast<size_t>(index)];
}

// Typed values beyond the range mean its nearest end.
float heldInRange(double value) noexcept
{
    if (!(value > 0.0))
        return 0.0f;
    return value < 1.0 ? static_cast<float>(value) : 1.0f;
}

// The number a typed text starts with, and what follows it in lower case: its unit, if any.
struct Typed
{
    double number;
    juce::String unit;
};

std::optional<Typed> readTyped(const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto start = trimmed.getCharPointer();
    auto end = start;
    const double number = juce::CharacterFunctions::readDoubleValue(end);
    const juce::String consumed(start, end);
    if (std::isnan(number) || (!consumed.containsAnyOf("0123456789") && !consumed.containsIgnoreCase("inf")))
        return std::nullopt;
    return Typed{number, juce::String(end).trim().toLowerCase()};
}

// A delay in milliseconds reads back as the value of that echo, nudged up where the float rounding would
// make it show a millisecond less, so a text reads back as itself.
float delayValueFor(const Typed& typed, int sampleRate)
{
    const double milliseconds =
        typed.unit.startsWith("s") ? typed.number * millisecondsPerSecond : typed.number;
    float value = heldInRange(milliseconds * static_cast<double>(sampleRate) /
                              (static_cast<double>(delayReferenceRate) * millisecondsPerSecond));
    const double wanted = std::trunc(milliseconds);
    for (int step = 0;
         step < 8 && value < 1.0f && static_cast<double>(delayMilliseconds(value, sampleRate)) < wanted;
         ++step)
        value = std::nextafter(value, 1.0f);
    return value;
}

// The inverse of toneCutoffHz; a cutoff at or below 0 Hz is the closed end.
float toneValueFor(const Typed& typed)
{
    const double hertz = typed.unit.startsWith("k") ? typed.number * 1000.0 : typed.number;
    if (!(hertz > 0.0))
        return 1.0f;
    return heldInRange(1.0 - std::sqrt(hertz / static_cast<double>(maxCutoffHz)));
}

float outputValueFor(const Typed& typed)
{
    return heldInRange(std::pow(10.0, typed.number / decibelsPerDecade) / outputGainPerValue);
}

// "C", or a side with its share ("60% L", "R 60", "L" for all the way): 0 is the left line, 1 the right.
// A bare number is the position in percent, negative to the left.
std::optional<float> panoramaValueFor(const juce::String& text)
{
    const auto upper = text.trim().toUpperCase();
    if (upper.startsWith("C"))
        return 0.5f;
    const bool left = upper.containsChar('L');
    const bool right = upper.containsChar('R');
    if (left && right)
        return std::nullopt;
    const auto share = readTyped(upper.removeCharacters("LR%"));
    if (!share.has_value() && !left && !right)
        return std::nullopt;
    const double percent = share.has_value() ? share->number : percentPerValue;
    const double position = left ? -std::fabs(percent) : (right ? std::fabs(percent) : percent);
    return heldInRange((position / percentPerValue + 1.0) / 2.0);
}

// Whole hertz from 100 Hz up, one decimal from 10 Hz, two below: the precision is chosen after rounding, so
// a text that reads back shows the same.
juce::String hertzText(double hertz)
{
    int decimals = 2;
    double shown = std::round(hertz * 100.0) / 100.0;
    if (std::fabs(shown) >= 10.0)
    {
        decimals = 1;
        shown = std::round(hertz * 10.0) / 10.0;
    }
    if (std::fabs(shown) >= 100.0)
    {
        decimals = 0;
        shown = std::round(hertz);
    }
    return juce::String(shown, decimals) + " Hz";
}

juce::String decibelText(double value)
{
    if (!(value > 0.0))
        return "-inf dB";
    const double tenths = std::round(decibelsPerDecade * std::log10(value * outputGainPerValue) * 10.0);
    if (tenths == 0.0)
        return "0.0 dB";
    return (tenths > 0.0 ? "+" : "") + juce::String(tenths / 10.0, 1) + " dB";
}

juce::String panoramaText(double value)
{
    const double percent = std::round(std::fabs(value * 2.0 - 1.0) * percentPerValue);
    if (percent == 0.0)
        return "C";
    return juce::String(percent, 0) + (value < 0.5 ? "% L" : "% R");
}
} // namespace

juce::String formatParameterValue(float value)
{
    return juce::String(value, 2);
}

float delayMilliseconds(float value, int sampleRate) noexcept
{
    const auto seconds = static_cast<float>(static_cast<double>(delayReferenceRate) *
                                            static_cast<double>(value) / static_cast<double>(sampleRate));
    return static_cast<float>(std::trunc(static_cast<double>(seconds) * millisecondsPerSecond));
}

juce::String parameterText(ParameterIndex index, float value, int sampleRate)
{
    if (!std::isfinite(value))
        return formatParameterValue(value);
    const auto wide = static_cast<double>(value);
    switch (infoOf(index).unit)
    {
        case ParameterUnit::milliseconds:
            return juce::String(static_cast<double>(delayMilliseconds(value, sampleRate)), 0) + " ms";
        case ParameterUnit::percent: return juce::String(wide * percentPerValue, 1) + "%";
        case ParameterUnit::hertz:
            if (const auto cutoff = toneCutoffHz(value); std::isfinite(cutoff))
                return hertzText(static_cast<double>(cutoff));
            break;
        case ParameterUnit::decibels: return decibelText(wide);
        case ParameterUnit::panorama: return panoramaText(wide);
    }
    return formatParameterValue(value);
}

std::optional<float> parameterValueForText(ParameterIndex index, const juce::String& text, int sampleRate)
{
    const auto unit = infoOf(index).unit;
    if (unit == ParameterUnit::panorama)
        return panoramaValueFor(text);
    const auto typed = readTyped(text);
    if (!typed.has_value())
        return std::nullopt;
    switch (unit)
    {
        case ParameterUnit::milliseconds: return delayValueFor(*typed, sampleRate);
        case ParameterUnit::percent: return heldInRange(typed->number / percentPerValue);
        case ParameterUnit::hertz: return toneValueFor(*typed);
        case ParameterUnit::decibels: return outputValueFor(*typed);
        case ParameterUnit::panorama: break;
    }
    return std::nullopt;
}

TessaryParameter::TessaryParameter(const ParameterInfo& info, const std::atomic<int>& rate)
    : juce::AudioProcessorParameterWithID(juce::ParameterID{info.name, 1}, info.displayName),
      index(info.index), defaultValue(info.defaultValue), sampleRate(rate), value(info.defaultValue)
{
}

juce::String TessaryParameter::getText(float normalisedValue, int maximumLength) const
{
    auto text = parameterText(index, normalisedValue, sampleRate.load(std::memory_order_relaxed));
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

// A text without a number this parameter reads leaves the value as it is.
float TessaryParameter::getValueForText(const juce::String& text) const
{
    return parameterValueForText(index, text, sampleRate.load(std::memory_order_relaxed)).value_or(get());
}
} // namespace tessary
