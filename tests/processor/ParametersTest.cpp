/*
 * Pins what a host sees of the processor's eleven parameters and of its fixed answers: names,
 * defaults, stored values, unit conversions and texts. Each test builds its own
 * TessaryAudioProcessor, so no state passes between tests; where the rate matters, it is set
 * before the reading. The table of expected parameters is shared: the first tests walk it in
 * order, and the text tests subscript it by ParameterIndex. Those text tests go through the host's
 * parameter objects in both directions, value to text and text to value, and end by reading the
 * shown texts back in.
 */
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

// Row n must describe index n, because the text tests further down subscript this table with a
// ParameterIndex. The texts here are the plain two-decimal ones of getParameterText, not the texts
// with units that the parameter objects show.
constexpr ExpectedParameter expectedTable[] = {
    {0, "ldelay", 0.5f, "0.50"},    {1, "lfeedback", 0.5f, "0.50"},    {2, "lfilter", 0.4f, "0.40"},
    {3, "lpanorama", 0.0f, "0.00"}, {4, "rdelay", 0.5f, "0.50"},       {5, "rfeedback", 0.5f, "0.50"},
    {6, "rfilter", 0.4f, "0.40"},   {7, "rpanorama", 1.0f, "1.00"},    {8, "output", 0.5f, "0.50"},
    {9, "mix", 0.5f, "0.50"},       {10, "delaystereo", 1.0f, "1.00"},
};

TEST(Parameters, NewProcessorHasTheDefaultTable)
{
    TessaryAudioProcessor processor;
    // ASSERT, not EXPECT: the loop below subscripts getParameters() with indices up to 10, so a
    // wrong count has to end the test here.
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
    // -1 and 11 sit right outside the two ends of 0..10; the other two are far beyond them.
    for (const int index : {-1, 11, 1000, std::numeric_limits<int>::min()})
    {
        SCOPED_TRACE(index);
        EXPECT_EQ(processor.getParameter(index), 0.0f);
        EXPECT_EQ(processor.getParameterName(index), "");
        EXPECT_EQ(processor.getParameterText(index), "0.00");
        // The effect of this write is checked only after the loop, against the defaults. 0.77
        // equals none of them, so a write that landed in a real parameter would show.
        processor.setParameter(index, 0.77f);
    }
    for (const auto& expected : expectedTable)
        EXPECT_EQ(processor.getParameter(expected.index), expected.defaultValue) << expected.name;
}

TEST(Parameters, ValuesAreStoredUnclamped)
{
    TessaryAudioProcessor processor;
    // Text and storage are separate: 0.126 shows rounded up as "0.13" and 0.004 shows as "0.00",
    // yet the stored floats come back exactly, also above 1 and below 0.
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
    // setValue only stores and does not notify the host, which is enough here as the value is read
    // straight back through the processor.
    mixParameter->setValue(0.3f);
    EXPECT_EQ(processor.value(tessary::mixIndex), 0.3f);
}

TEST(Parameters, DelayValueToSamples)
{
    TessaryAudioProcessor processor;
    // A value counts in units of 44100 samples and the product is cut, not rounded. 0.7f is
    // slightly below 0.7, so it gives about 30869.9995 and thus 30869; a product first rounded to
    // float would already be 30870. NaN and infinity give 0, while a finite product too large for
    // an int gives the largest int, so the result is not yet held to the length of a line.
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
    // The value stands for samples, so the time shrinks as the rate grows: 0.5 is 22050 samples,
    // which at 48000 Hz last 459.375 ms and give 459, and at 96000 Hz 229.6875 ms and give 229.
    // The fraction is dropped at 44100 Hz too: 0.01f is a little below 0.01 and gives 9, not 10.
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
    // A processor that was never prepared already has the reference rate, so the conversion has a
    // rate to divide by from construction on.
    TessaryAudioProcessor unprepared;
    EXPECT_EQ(unprepared.getCurrentSampleRate(), 44100);
    EXPECT_EQ(unprepared.delayToMilliseconds(1.0f), 1000.0f);
}

TEST(Parameters, SampleRateIsKeptInWholeHertz)
{
    // The fraction of a hertz is dropped, so 44099.9 becomes 44099 and does not round up to 44100.
    // A rate as low as 1 is kept; 1.0e12 falls back because it is too large for an int.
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
    // Channel 5 does not exist in a stereo layout and is still answered: the name is the index
    // counted from one, here "6".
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
    // Being mono or stereo is not enough, input and output must also match: the two mixed rows are
    // refused although each of their sets is accepted when paired with itself.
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

// What the formats but VST2 show: each parameter's display name, and its value as a text with its unit at the
// host's rate; typed texts read back, with or without the unit, held within 0..1.
namespace
{
using tessary::ParameterIndex;

// getUnchecked leaves the range to the caller, so the index must be one of the table's eleven. The
// processor owns the object, so the reference must not outlive the processor.
juce::AudioProcessorParameter& hostParameter(TessaryAudioProcessor& processor, ParameterIndex index)
{
    return *processor.getParameters().getUnchecked(index);
}

TEST(ParameterTexts, EachParameterShowsItsDisplayNameAndKeepsItsId)
{
    const std::pair<ParameterIndex, const char*> names[] = {
        {tessary::ldelayIndex, "Left Delay"},  {tessary::lfeedbackIndex, "Left Feedback"},
        {tessary::lfilterIndex, "Left LPF"},   {tessary::lpanoramaIndex, "Left Pan"},
        {tessary::rdelayIndex, "Right Delay"}, {tessary::rfeedbackIndex, "Right Feedback"},
        {tessary::rfilterIndex, "Right LPF"},  {tessary::rpanoramaIndex, "Right Pan"},
        {tessary::outputIndex, "Output"},      {tessary::mixIndex, "Mix"},
        {tessary::delaystereoIndex, "Width"},
    };
    TessaryAudioProcessor processor;
    for (const auto& [index, name] : names)
    {
        auto& parameter = hostParameter(processor, index);
        EXPECT_EQ(parameter.getName(64).toStdString(), name);
        EXPECT_EQ(parameter.getLabel(), "") << "the unit is in the text";
        // The ID stays the short name whatever the display name says, since hosts identify a
        // parameter by its ID. A dynamic_cast to a reference throws on a wrong type, which fails
        // the test without a null check.
        EXPECT_EQ(dynamic_cast<juce::AudioProcessorParameterWithID&>(parameter).getParameterID(),
                  juce::String(expectedTable[index].name));
    }
}

struct TextCase
{
    ParameterIndex index;
    double rate;
    float value;
    const char* text;
};

// Delays as the editor's readout shows them at the rate; the tones' cutoffs in hertz (the processor's own
// mapping: 0 is 5000 Hz, 1 closes the filter); output 1 is twice the input.
constexpr TextCase valueTexts[] = {
    {tessary::ldelayIndex, 44100, 0.5f, "500 ms"},      {tessary::ldelayIndex, 44100, 0.0f, "0 ms"},
    {tessary::ldelayIndex, 44100, 1.0f, "1000 ms"},     {tessary::ldelayIndex, 44100, 0.7f, "699 ms"},
    {tessary::ldelayIndex, 48000, 0.5f, "459 ms"},      {tessary::rdelayIndex, 96000, 0.5f, "229 ms"},
    {tessary::rdelayIndex, 22050, 0.25f, "500 ms"},     {tessary::lfeedbackIndex, 44100, 0.5f, "50.0%"},
    {tessary::lfeedbackIndex, 44100, 0.0f, "0.0%"},     {tessary::rfeedbackIndex, 44100, 0.995f, "99.5%"},
    {tessary::rfeedbackIndex, 44100, 1.0f, "100.0%"},   {tessary::mixIndex, 44100, 0.25f, "25.0%"},
    {tessary::delaystereoIndex, 44100, 1.0f, "100.0%"}, {tessary::lfilterIndex, 44100, 0.4f, "1800 Hz"},
    {tessary::lfilterIndex, 44100, 0.0f, "5000 Hz"},    {tessary::rfilterIndex, 44100, 0.6f, "800 Hz"},
    {tessary::rfilterIndex, 44100, 0.9f, "50.0 Hz"},    {tessary::lfilterIndex, 44100, 0.99f, "0.50 Hz"},
    {tessary::lfilterIndex, 44100, 1.0f, "0.00 Hz"},    {tessary::outputIndex, 44100, 0.5f, "0.0 dB"},
    {tessary::outputIndex, 44100, 1.0f, "+6.0 dB"},     {tessary::outputIndex, 44100, 0.25f, "-6.0 dB"},
    {tessary::outputIndex, 44100, 0.05f, "-20.0 dB"},   {tessary::outputIndex, 44100, 0.0f, "-inf dB"},
    {tessary::lpanoramaIndex, 44100, 0.0f, "100% L"},   {tessary::lpanoramaIndex, 44100, 0.2f, "60% L"},
    {tessary::lpanoramaIndex, 44100, 0.5f, "C"},        {tessary::rpanoramaIndex, 44100, 0.8f, "60% R"},
    {tessary::rpanoramaIndex, 44100, 1.0f, "100% R"},   {tessary::rpanoramaIndex, 44100, 0.498f, "C"},
};

// The expected texts follow from three mappings. A cutoff is 5000 * (1 - value)^2, so 0.4 gives
// 5000 * 0.36 = 1800 Hz. The output gain is 2 * value, so 0.05 gives 0.1, or -20 dB, and 0 has no
// finite level. A panorama is its distance from 0.5 times 200, so 0.2 gives 60% L; 0.498 is only
// 0.4% to the left, which rounds to nothing and shows as "C".
TEST(ParameterTexts, ValuesShowWithTheirUnits)
{
    for (const auto& c : valueTexts)
    {
        SCOPED_TRACE(std::string(expectedTable[c.index].name) + " at " + std::to_string(c.rate) + " Hz");
        TessaryAudioProcessor processor;
        processor.prepareToPlay(c.rate, 512);
        auto& parameter = hostParameter(processor, c.index);
        EXPECT_EQ(parameter.getText(c.value, 1024).toStdString(), c.text) << c.value;
        // The line above asks for the text of a value that is not stored; now the value is stored
        // and the current text has to agree with it.
        parameter.setValue(c.value);
        EXPECT_EQ(parameter.getCurrentValueAsText().toStdString(), c.text) << c.value;
    }
}

// A delay's text is the editor's readout: the same number at every rate.
TEST(ParameterTexts, DelayTextsAreTheReadoutsMilliseconds)
{
    // The span of rates stretches the number: a value of 1 is 5512 ms at 8000 Hz and 229 ms at
    // 192000 Hz.
    for (const double rate : {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    {
        TessaryAudioProcessor processor;
        processor.prepareToPlay(rate, 512);
        for (int step = 0; step <= 100; ++step)
        {
            const auto value = static_cast<float>(step) / 100.0f;
            EXPECT_EQ(hostParameter(processor, tessary::rdelayIndex).getText(value, 1024),
                      juce::String(static_cast<int>(processor.delayToMilliseconds(value))) + " ms")
                << rate << " Hz, " << value;
        }
    }
}

struct TypedCase
{
    ParameterIndex index;
    const char* text;
    float value;
};

// With and without the unit; beyond the range held at its ends.
constexpr TypedCase typedTexts[] = {
    {tessary::ldelayIndex, "500 ms", 0.5f},     {tessary::ldelayIndex, "500", 0.5f},
    {tessary::ldelayIndex, " 250ms ", 0.25f},   {tessary::ldelayIndex, "0.75 s", 0.75f},
    {tessary::rdelayIndex, "2000 ms", 1.0f},    {tessary::rdelayIndex, "-20 ms", 0.0f},
    {tessary::lfeedbackIndex, "75%", 0.75f},    {tessary::lfeedbackIndex, "75", 0.75f},
    {tessary::rfeedbackIndex, "150 %", 1.0f},   {tessary::mixIndex, "-5%", 0.0f},
    {tessary::delaystereoIndex, "40.0%", 0.4f}, {tessary::lfilterIndex, "1800 Hz", 0.4f},
    {tessary::lfilterIndex, "1800", 0.4f},      {tessary::lfilterIndex, "1.8 kHz", 0.4f},
    {tessary::rfilterIndex, "9000 Hz", 0.0f},   {tessary::rfilterIndex, "0 Hz", 1.0f},
    {tessary::rfilterIndex, "-100", 1.0f},      {tessary::outputIndex, "0.0 dB", 0.5f},
    {tessary::outputIndex, "-6.0206", 0.25f},   {tessary::outputIndex, "-inf dB", 0.0f},
    {tessary::outputIndex, "-INF", 0.0f},       {tessary::outputIndex, "+12 dB", 1.0f},
    {tessary::outputIndex, "inf", 1.0f},        {tessary::lpanoramaIndex, "C", 0.5f},
    {tessary::lpanoramaIndex, "center", 0.5f},  {tessary::lpanoramaIndex, "60% L", 0.2f},
    {tessary::lpanoramaIndex, "60 l", 0.2f},    {tessary::lpanoramaIndex, "-60", 0.2f},
    {tessary::lpanoramaIndex, "L", 0.0f},       {tessary::rpanoramaIndex, "R 60", 0.8f},
    {tessary::rpanoramaIndex, "60", 0.8f},      {tessary::rpanoramaIndex, "R", 1.0f},
    {tessary::rpanoramaIndex, "150% R", 1.0f},  {tessary::rpanoramaIndex, "300% L", 0.0f},
};

TEST(ParameterTexts, TypedTextsReadBackHeldWithinTheRange)
{
    // Left unprepared, so the delay texts are read at 44100 Hz, where 1000 ms is a value of 1.
    // Preparing at another rate would change the values expected for them.
    TessaryAudioProcessor processor;
    for (const auto& c : typedTexts)
        EXPECT_NEAR(hostParameter(processor, c.index).getValueForText(c.text), c.value, 1.0e-6f)
            << expectedTable[c.index].name << " '" << c.text << "'";
}

// Typing something without a number the parameter reads changes nothing.
TEST(ParameterTexts, TextsWithoutANumberKeepTheValue)
{
    TessaryAudioProcessor processor;
    for (const auto& info : tessary::parameterTable)
    {
        auto& parameter = hostParameter(processor, info.index);
        // 0.3 is no parameter's default, so getting it back proves that the current value was
        // returned and not a default.
        parameter.setValue(0.3f);
        // Some of these are close to texts that do read: "inf" is a level for the output but "nan"
        // is nothing, and "L" alone is hard left while "LR" names both sides.
        for (const char* text : {"", "fast", "ms", "-", "nan", "LR"})
            EXPECT_EQ(parameter.getValueForText(text), 0.3f) << info.name << " '" << text << "'";
    }
}

// Every value's text reads back as a value showing the same text, at the rates hosts run.
TEST(ParameterTexts, TextsRoundTrip)
{
    for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0})
    {
        TessaryAudioProcessor processor;
        processor.prepareToPlay(rate, 512);
        for (const auto& info : tessary::parameterTable)
        {
            auto& parameter = hostParameter(processor, info.index);
            for (int step = 0; step <= 1000; ++step)
            {
                const auto value = static_cast<float>(step) / 1000.0f;
                const auto text = parameter.getText(value, 1024);
                // Texts are coarser than values, so the texts are compared and not the values. At
                // 44100 Hz 0.7f shows as "699 ms"; because milliseconds are cut and not rounded, a
                // value read back a hair short of 699 ms would show "698 ms".
                const auto readBack = parameter.getValueForText(text);
                EXPECT_EQ(parameter.getText(readBack, 1024), text)
                    << info.name << " at " << rate << " Hz, " << value;
            }
        }
    }
}
} // namespace
