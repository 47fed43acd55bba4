#pragma once

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>

namespace tessary
{
// Host-visible parameter indices: the host's order, and the typed handles the engine, the editor and the
// tests address parameters by. The table below gives each its name and default.
enum ParameterIndex : int
{
    ldelayIndex = 0,
    lfeedbackIndex,
    lfilterIndex,
    lpanoramaIndex,
    rdelayIndex,
    rfeedbackIndex,
    rfilterIndex,
    rpanoramaIndex,
    outputIndex,
    mixIndex,
    delaystereoIndex,
    numParameters
};

// What a value means to a musician, and so how the formats but VST2 write it.
enum class ParameterUnit
{
    milliseconds,
    percent,
    hertz,
    decibels,
    panorama
};

struct ParameterInfo
{
    ParameterIndex index;
    // Also the stable parameter ID that every format and the saved state use.
    const char* name;
    // What a musician reads in hosts that show more than the ID: the editor's own captions.
    const char* displayName;
    float defaultValue;
    ParameterUnit unit;
};

// The one table of parameters. Every format, the binding, the editor, the saved state and the tests read
// names, defaults and units from here.
inline constexpr std::array<ParameterInfo, numParameters> parameterTable{{
    {ldelayIndex, "ldelay", "Left Delay", 0.5f, ParameterUnit::milliseconds},
    {lfeedbackIndex, "lfeedback", "Left Feedback", 0.5f, ParameterUnit::percent},
    {lfilterIndex, "lfilter", "Left LPF", 0.4f, ParameterUnit::hertz},
    {lpanoramaIndex, "lpanorama", "Left Pan", 0.0f, ParameterUnit::panorama},
    {rdelayIndex, "rdelay", "Right Delay", 0.5f, ParameterUnit::milliseconds},
    {rfeedbackIndex, "rfeedback", "Right Feedback", 0.5f, ParameterUnit::percent},
    {rfilterIndex, "rfilter", "Right LPF", 0.4f, ParameterUnit::hertz},
    {rpanoramaIndex, "rpanorama", "Right Pan", 1.0f, ParameterUnit::panorama},
    {outputIndex, "output", "Output", 0.5f, ParameterUnit::decibels},
    {mixIndex, "mix", "Mix", 0.5f, ParameterUnit::percent},
    {delaystereoIndex, "delaystereo", "Width", 1.0f, ParameterUnit::percent},
}};

constexpr bool tableIsInIndexOrder()
{
    for (size_t row = 0; row < parameterTable.size(); ++row)
        if (parameterTable[row].index != static_cast<int>(row))
            return false;
    return true;
}
static_assert(tableIsInIndexOrder(), "each row of the parameter table sits at its own index");

constexpr bool isParameterIndex(int index) noexcept
{
    return index >= 0 && index < numParameters;
}

// The text a VST2 host shows for a value: two decimals, e.g. 0.50 or 1.50.
juce::String formatParameterValue(float value);

// A delay value's echo at the host rate in whole milliseconds, toward zero: what the editor's readout and the
// delays' texts show.
float delayMilliseconds(float value, int sampleRate) noexcept;

// What the other formats show for a value, with its unit: delays in milliseconds at the host rate, feedback,
// width and mix in percent, the tones as their cutoff in hertz, output in decibels, panoramas as where the
// echo sits ("100% L", "C", "60% R"). A value that is not a number, or infinite, shows as its plain number.
juce::String parameterText(ParameterIndex index, float value, int sampleRate);

// The value a typed text means, with or without its unit, held within 0..1; nothing for a text without a
// number the parameter can read.
std::optional<float> parameterValueForText(ParameterIndex index, const juce::String& text, int sampleRate);

// One parameter, owning its value. Stored unclamped: hosts may send values outside 0..1 and read them back
// unchanged. The value is a relaxed atomic because the host, the editor and the audio thread all reach it
// without a lock, and each needs only a whole value, not an order with anything else. Its ID is the table's
// name and its name the display name; its texts read the host rate the processor keeps.
class TessaryParameter final : public juce::AudioProcessorParameterWithID
{
public:
    TessaryParameter(const ParameterInfo& info, const std::atomic<int>& sampleRate);

    float get() const noexcept { return value.load(std::memory_order_relaxed); }
    void set(float newValue) noexcept { value.store(newValue, std::memory_order_relaxed); }

    float getValue() const override { return get(); }
    void setValue(float newValue) override { set(newValue); }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;

private:
    static_assert(std::atomic<float>::is_always_lock_free, "the audio thread must never wait for a value");

    const ParameterIndex index;
    const float defaultValue;
    const std::atomic<int>& sampleRate;
    std::atomic<float> value;
};
} // namespace tessary
