#include "processor/TessaryAudioProcessor.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace
{
struct ExpectedParameter
{
    int index;
    const char* name;
    float defaultValue;
    const char* text;
};

constexpr ExpectedParameter expectedTable[] = {
    {0, "ldelay", 0.5f, "0.50"},    {1, "lfeedback", 0.5f, "0.50"},    {2, "lfilter", 0.4f, "0.40"},
    {3, "lpanorama", 0.0f, "0.00"}, {4, "rdelay", 0.5f, "0.50"},       {5, "rfeedback", 0.5f, "0.50"},
    {6, "rfilter", 0.4f, "0.40"},   {7, "rpanorama", 1.0f, "1.00"},    {8, "output", 0.5f, "0.50"},
    {9, "mix", 0.5f, "0.50"},       {10, "delaystereo", 1.0f, "1.00"},
};

TEST(Parameters, NewProcessorHasTheDefaultTable)
{
    TessaryAudioProcessor processor;
    ASSERT_EQ(processor.getNumParameters(), 11);
    for (const auto& expected : expectedTable)
    {
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(processor.getParameterName(expected.index), expected.name);
        EXPECT_EQ(processor.getParameter(expected.index), expected.defaultValue);
        EXPECT_EQ(processor.getParameterText(expected.index), expected.text);
        // The parameter objects other formats see carry the same name, ID and default.
        auto* parameter =
            dynamic_cast<juce::AudioProcessorParameterWithID*>(processor.getParameters()[expected.index]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), expected.name);
        EXPECT_EQ(parameter->getDefaultValue(), expected.defaultValue);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
    }
    EXPECT_FALSE(processor.isLinked());
    EXPECT_FALSE(processor.isBypassed());
}

TEST(Parameters, IndicesOutsideTheTableGetNeutralAnswers)
{
    TessaryAudioProcessor processor;
    for (const int index : {-1, 11, 1000, std::numeric_limits<int>::min()})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(processor.getParameter(index), 0.0f);
        EXPECT_EQ(processor.getParameterName(index), "");
        EXPECT_EQ(processor.getParameterText(index), "0.00");
        processor.setParameter(index, 0.77f);
    }
    for (const auto& expected : expectedTable)
        EXPECT_EQ(processor.getParameter(expected.index), expected.defaultValue) << expected.name;
}

TEST(Parameters, ValuesAreStoredUnclamped)
{
    TessaryAudioProcessor processor;
    const std::pair<float, const char*> cases[] = {
        {1.5f, "1.50"}, {-0.25f, "-0.25"}, {0.126f, "0.13"}, {0.004f, "0.00"}, {2.0f, "2.00"}};
    for (const auto& [value, text] : cases)
    {
        processor.setParameter(0, value);
        EXPECT_EQ(processor.getParameter(0), value);
        EXPECT_EQ(processor.value(tessary::ldelayIndex), value);
        EXPECT_EQ(processor.getParameterText(0), text);
    }
    // The host-facing parameter object writes the same storage.
    auto* mixParameter = processor.getParameters()[9];
    ASSERT_NE(mixParameter, nullptr);
    mixParameter->setValue(0.3f);
    EXPECT_EQ(processor.value(tessary::mixIndex), 0.3f);
}

TEST(Parameters, DelayValueToSamples)
{
    TessaryAudioProcessor processor;
    const std::pair<float, int> cases[] = {
        {0.5f, 22050},
        {1.0f, 44100},
        {0.0f, 0},
        {0.7f, 30869},
        {-0.5f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {1.0e30f, std::numeric_limits<int>::max()},
    };
    for (const auto& [value, samples] : cases)
        EXPECT_EQ(processor.delayToSamples(value), samples) << value;
}

TEST(Parameters, DelayValueToMilliseconds)
{
    struct Case
    {
        double rate;
        float value;
        float milliseconds;
    };
    const Case cases[] = {
        {44100, 0.5f, 500}, {44100, 0.7f, 699}, {44100, 0.01f, 9},  {44100, 1.0f, 1000},
        {48000, 0.5f, 459}, {48000, 1.0f, 918}, {96000, 0.5f, 229},
    };
    for (const auto& c : cases)
    {
        TessaryAudioProcessor processor;
        processor.prepareToPlay(c.rate, 512);
        EXPECT_EQ(processor.delayToMilliseconds(c.value), c.milliseconds) << c.rate << " Hz, " << c.value;
    }
    TessaryAudioProcessor unprepared;
    EXPECT_EQ(unprepared.getCurrentSampleRate(), 44100);
    EXPECT_EQ(unprepared.delayToMilliseconds(1.0f), 1000.0f);
}

TEST(Parameters, SampleRateIsKeptInWholeHertz)
{
    const std::pair<double, int> cases[] = {
        {44100.0, 44100},
        {44099.9, 44099},
        {96000.0, 96000},
        {22050.5, 22050},
        {1.0, 1},
        // Rates no host can mean fall back to the reference rate.
        {0.0, 44100},
        {-48000.0, 44100},
        {std::numeric_limits<double>::quiet_NaN(), 44100},
        {std::numeric_limits<double>::infinity(), 44100},
        {1.0e12, 44100},
    };
    for (const auto& [rate, expected] : cases)
    {
        TessaryAudioProcessor processor;
        processor.setCurrentSampleRate(rate);
        EXPECT_EQ(processor.getCurrentSampleRate(), expected) << rate;
    }
}

TEST(Processor, FixedAnswers)
{
    TessaryAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Tessary");
    EXPECT_EQ(processor.getNumPrograms(), 0);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(3), "");
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_TRUE(processor.hasEditor());
    // Infinite for the framework's clients, which would otherwise cut the echoes; the VST2 binding answers 0.
    EXPECT_EQ(processor.getTailLengthSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(processor.getLatencySamples(), 0);
    for (const int index : {0, 1, 5})
    {
        EXPECT_EQ(processor.getInputChannelName(index), juce::String(index + 1));
        EXPECT_EQ(processor.getOutputChannelName(index), juce::String(index + 1));
        EXPECT_TRUE(processor.isInputChannelStereoPair(index));
        EXPECT_TRUE(processor.isOutputChannelStereoPair(index));
    }
}

TEST(Processor, AcceptsMonoAndStereoOnly)
{
    using Set = juce::AudioChannelSet;
    TessaryAudioProcessor processor;
    struct Case
    {
        Set input;
        Set output;
        bool supported;
    };
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::mono(), Set::stereo(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}
} // namespace
