#include "processor/Parameters.h"

namespace tessary
{
juce::String formatParameterValue(float value)
{
    return juce::String(value, 2);
}

TessaryParameter::TessaryParameter(const ParameterInfo& info)
    : juce::AudioProcessorParameterWithID(juce::ParameterID{info.name, 1}, info.name),
      defaultValue(info.defaultValue), value(info.defaultValue)
{
}

juce::String TessaryParameter::getText(float normalisedValue, int maximumLength) const
{
    auto text = formatParameterValue(normalisedValue);
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

float TessaryParameter::getValueForText(const juce::String& text) const
{
    return text.getFloatValue();
}
} // namespace tessary
