#pragma once

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>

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

struct ParameterInfo
{
    ParameterIndex index;
    // Also the stable parameter ID that every format and the saved state use.
    const char* name;
    // What a musician reads in hosts that show more than the ID: the editor's own captions.
    const char* displayName;
    float defaultValue;
};

// The one table of parameters. Every format, the binding, the editor, the saved state and the tests read
// names and defaults from here.
inline constexpr std::array<ParameterInfo, numParameters> parameterTable{{
    {ldelayIndex, "ldelay", "Left Delay", 0.5f},
    {lfeedbackIndex, "lfeedback", "Left Feedback", 0.5f},
    {lfilterIndex, "lfilter", "Left LPF", 0.4f},
    {lpanoramaIndex, "lpanorama", "Left Pan", 0.0f},
    {rdelayIndex, "rdelay", "Right Delay", 0.5f},
    {rfeedbackIndex, "rfeedback", "Right Feedback", 0.5f},
    {rfilterIndex, "rfilter", "Right LPF", 0.4f},
    {rpanoramaIndex, "rpanorama", "Right Pan", 1.0f},
    {outputIndex, "output", "Output", 0.5f},
    {mixIndex, "mix", "Mix", 0.5f},
    {delaystereoIndex, "delaystereo", "Width", 1.0f},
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

// The text a host shows for a value: two decimals, e.g. 0.50 or 1.50.
juce::String formatParameterValue(float value);

// One parameter, owning its value. Stored unclamped: hosts may send values outside 0..1 and read them back
// unchanged. The value is a relaxed atomic because the host, the editor and the audio thread all reach it
// without a lock, and each needs only a whole value, not an order with anything else.
class TessaryParameter final : public juce::AudioProcessorParameterWithID
{
public:
    explicit TessaryParameter(const ParameterInfo& info);

    float get() const noexcept { return value.load(std::memory_order_relaxed); }
    void set(float newValue) noexcept { value.store(newValue, std::memory_order_relaxed); }

    float getValue() const override { return get(); }
    void setValue(float newValue) override { set(newValue); }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;

private:
    static_assert(std::atomic<float>::is_always_lock_free, "the audio thread must never wait for a value");

    const float defaultValue;
    std::atomic<float> value;
};
} // namespace tessary
