#pragma once

#include <array>
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>

namespace tessary
{
// Host-visible parameter indices. The host, the editor and the tests address parameters by these.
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
    const char* name;
    float defaultValue;
};

// Index order is the host's order; the name doubles as the stable parameter ID.
inline constexpr std::array<ParameterInfo, numParameters> parameterTable{{
    {"ldelay", 0.5f},
    {"lfeedback", 0.5f},
    {"lfilter", 0.4f},
    {"lpanorama", 0.0f},
    {"rdelay", 0.5f},
    {"rfeedback", 0.5f},
    {"rfilter", 0.4f},
    {"rpanorama", 1.0f},
    {"output", 0.5f},
    {"mix", 0.5f},
    {"delaystereo", 1.0f},
}};

constexpr bool isParameterIndex(int index) noexcept
{
    return index >= 0 && index < numParameters;
}

// The text a host shows for a value: two decimals, e.g. 0.50 or 1.50.
juce::String formatParameterValue(float value);

// A parameter that stores into one of the processor's values, unclamped: hosts may send values outside
// 0..1 and read them back unchanged.
class TessaryParameter final : public juce::AudioProcessorParameterWithID
{
public:
    TessaryParameter(const ParameterInfo& info, std::atomic<float>& value);

    float getValue() const override { return value.load(std::memory_order_relaxed); }
    void setValue(float newValue) override { value.store(newValue, std::memory_order_relaxed); }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getText(float normalisedValue, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;

private:
    std::atomic<float>& value;
    const float defaultValue;
};
} // namespace tessary
