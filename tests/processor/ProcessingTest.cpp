/*
 * Runs impulses and seeded noise through processBlock and checks the samples and meter readings
 * that come out. A StereoSignal is cut into blocks and processed in place, then searched for
 * silence, for its loudest sample or for the first echo. Both fixtures prepare a processor at
 * 44100 Hz, one of them once per block size; tests that compare two processors or start from
 * another state build their own. Lines, filter and meters carry on from one render to the next, so
 * the order and length of the renders matter: the default delay of 0.5 is 22050 samples. The last
 * test compares the built VST2 module with the processor used directly.
 */
#include "processor/TessaryAudioProcessor.h"
#include "testing/Vst2Host.h"
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double referenceRate = 44100.0;
// The expected echoes are written with about six digits, so they cannot be compared exactly.
constexpr float echoTolerance = 1.0e-6f;

// Both channels must keep the same length, since render takes the length from the left one alone.
struct StereoSignal
{
    std::vector<float> left, right;
    explicit StereoSignal(size_t length) : left(length, 0.0f), right(length, 0.0f) {}
};

// Runs the whole signal through the processor in blocks of the given size, in place.
void render(TessaryAudioProcessor& processor, StereoSignal& signal, int blockSize)
{
    const auto total = static_cast<int>(signal.left.size());
    // The block size must be above 0 or the loop never advances. The last block takes what
    // remains: 22100 samples in blocks of 512 are 43 full blocks and one of 84.
    for (int start = 0; start < total; start += blockSize)
    {
        float* channels[] = {signal.left.data() + start, signal.right.data() + start};
        // The buffer only refers to the vectors' memory, so the output overwrites the input. Tests
        // that need the input afterwards copy it before rendering.
        juce::AudioBuffer<float> buffer(channels, 2, std::min(blockSize, total - start));
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }
}

StereoSignal leftImpulse(size_t length)
{
    StereoSignal signal(length);
    signal.left[0] = 1.0f;
    return signal;
}

bool silentBetween(const std::vector<float>& samples, size_t from, size_t to)
{
    // The range excludes its end, and the comparison is exact: even a trace far below hearing
    // counts as sound.
    return std::all_of(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to),
                       [](float sample) { return sample == 0.0f; });
}

float loudestBetween(const std::vector<float>& samples, size_t from, size_t to)
{
    float loudest = 0.0f;
    for (size_t i = from; i < to; ++i)
        loudest = std::max(loudest, std::abs(samples[i]));
    return loudest;
}

// Feeds an impulse on the left and checks that its first left echo comes exactly after the given delay.
void expectFirstEchoAt(TessaryAudioProcessor& processor, size_t echoAt, float quietestEcho = 0.01f)
{
    // One sample longer than the delay, so the echo falls on the last sample. The processor must
    // still send the left echo to the left and have some wet signal in its mix.
    auto signal = leftImpulse(echoAt + 1);
    render(processor, signal, 512);
    // Starts at 1 to skip the dry impulse. A bound is used here because the filter may still hold
    // a trace of what was played earlier.
    EXPECT_LT(loudestBetween(signal.left, 1, echoAt), 1.0e-9f);
    EXPECT_GT(signal.left[echoAt], quietestEcho);
}

class ImpulseResponse : public ::testing::TestWithParam<int>
{
protected:
    // GoogleTest builds a new fixture for each test and block size, so each run starts with empty
    // lines.
    TessaryAudioProcessor processor;
    void SetUp() override { processor.prepareToPlay(referenceRate, GetParam()); }
};

TEST_P(ImpulseResponse, DefaultsEchoOnTheLeftOnly)
{
    auto signal = leftImpulse(44200);
    render(processor, signal, GetParam());

    // The dry gain is (1 - mix) * 2 * output, here 0.5 * 2 * 0.5.
    EXPECT_FLOAT_EQ(signal.left[0], 0.5f);
    EXPECT_TRUE(silentBetween(signal.left, 1, 22050));
    // The tone filter smears the impulse over several samples; from the second one on, each is
    // about 0.599 of the one before.
    const float firstEcho[] = {0.0565528f, 0.0776209f, 0.0464754f, 0.0278271f};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(signal.left[22050 + i], firstEcho[i], echoTolerance) << 22050 + i;
    // Exactly half of 0.0565528: another round through the line costs one factor of the 0.5
    // feedback and is not filtered again.
    EXPECT_NEAR(signal.left[44100], 0.0282764f, echoTolerance);
    EXPECT_TRUE(silentBetween(signal.right, 0, signal.right.size()));
}

TEST_P(ImpulseResponse, FullPanoramaSendsTheLeftEchoRight)
{
    processor.parameter(tessary::lpanoramaIndex).set(1.0f);
    auto signal = leftImpulse(22100);
    render(processor, signal, GetParam());

    EXPECT_FLOAT_EQ(signal.left[0], 0.5f);
    EXPECT_TRUE(silentBetween(signal.left, 1, signal.left.size()));
    // The decay of about 0.599 per sample is the same as in the uncrossed echo.
    const float crossedEcho[] = {0.100313f, 0.0600622f, 0.0359622f};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(signal.right[22050 + i], crossedEcho[i], echoTolerance) << 22050 + i;
    EXPECT_TRUE(silentBetween(signal.right, 0, 22050));
}

// The numbers must not depend on how the host cuts the signal. With 37 the echo starts inside a
// block, as 22050 = 595 * 37 + 35.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ImpulseResponse, ::testing::Values(1, 37, 512, 4096));

class Processing : public ::testing::Test
{
protected:
    TessaryAudioProcessor processor;
    void SetUp() override { processor.prepareToPlay(referenceRate, 512); }

    // The seed makes the noise repeatable, and another seed gives a signal that cannot be mistaken
    // for the earlier one. The two channels take turns drawing, so they differ.
    StereoSignal noise(size_t length, unsigned seed = 1)
    {
        StereoSignal signal(length);
        std::mt19937 generator(seed);
        std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
        for (size_t i = 0; i < length; ++i)
        {
            signal.left[i] = distribution(generator);
            signal.right[i] = distribution(generator);
        }
        return signal;
    }
};

TEST_F(Processing, BypassPassesInputAndKeepsTheEchoes)
{
    // Stops well before sample 22050, so the echo is still waiting in the line when bypass begins.
    auto start = leftImpulse(10000);
    render(processor, start, 512);

    processor.setBypassed(true);
    // Longer than the whole delay: lines that kept running would have let the echo out during
    // bypass and taken in this noise.
    auto bypassed = noise(30000);
    const auto input = bypassed;
    render(processor, bypassed, 512);
    EXPECT_EQ(bypassed.left, input.left);
    EXPECT_EQ(bypassed.right, input.right);
    EXPECT_GT(processor.leftOutputMeter().getPeak() + processor.rightOutputMeter().getPeak(), 0.0f)
        << "meters follow the input";

    // The lines were frozen: the echo due 12050 samples after the impulse arrives 12050 samples after
    // resuming.
    processor.setBypassed(false);
    StereoSignal resumed(12060);
    render(processor, resumed, 512);
    EXPECT_TRUE(silentBetween(resumed.left, 0, 12050));
    EXPECT_NEAR(resumed.left[12050], 0.0565528f, echoTolerance);
}

TEST_F(Processing, MixAndOutputGains)
{
    struct Case
    {
        const char* what;
        float mix;
        float output;
        float expectedDryGain;
    };
    // The last column is (1 - mix) * 2 * output: 1 * 2 * 1 = 2 for the second row, and 0 as soon
    // as mix is 1 or output is 0.
    const Case cases[] = {
        {"dry only at unity", 0.0f, 0.5f, 1.0f},
        {"dry only at +6 dB", 0.0f, 1.0f, 2.0f},
        {"wet only removes the dry signal", 1.0f, 0.5f, 0.0f},
        {"output 0 is silence", 0.5f, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TessaryAudioProcessor fresh;
        fresh.prepareToPlay(referenceRate, 512);
        fresh.parameter(tessary::mixIndex).set(c.mix);
        fresh.parameter(tessary::outputIndex).set(c.output);
        auto signal = noise(2000);
        const auto input = signal;
        render(fresh, signal, 512);
        // Before the first echo arrives the output is the dry part only.
        for (size_t i = 0; i < signal.left.size(); ++i)
        {
            ASSERT_FLOAT_EQ(signal.left[i], input.left[i] * c.expectedDryGain) << i;
            ASSERT_FLOAT_EQ(signal.right[i], input.right[i] * c.expectedDryGain) << i;
        }
        if (c.output == 0.0f)
        {
            // The input was noise, so a zero peak shows that the meters measure behind the output
            // gain.
            EXPECT_EQ(fresh.leftOutputMeter().getPeak() + fresh.rightOutputMeter().getPeak(), 0.0f);
        }
    }
}

TEST_F(Processing, ZeroWidthFeedsTheLinesTheSameSumFromEitherSide)
{
    // With no width an impulse on the left and one on the right feed the lines alike: only the dry part
    // tells them apart.
    TessaryAudioProcessor mirrored;
    mirrored.prepareToPlay(referenceRate, 512);
    processor.parameter(tessary::delaystereoIndex).set(0.0f);
    mirrored.parameter(tessary::delaystereoIndex).set(0.0f);
    auto fromLeft = leftImpulse(22100);
    StereoSignal fromRight(22100);
    fromRight.right[0] = 1.0f;
    render(processor, fromLeft, 512);
    render(mirrored, fromRight, 512);

    EXPECT_EQ(fromLeft.right[0], 0.0f) << "the dry path keeps its image";
    EXPECT_EQ(fromRight.left[0], 0.0f);
    EXPECT_GT(fromLeft.left[22050], 0.0f);
    EXPECT_GT(fromLeft.right[22050], 0.0f) << "the left impulse reaches the right line";
    // Sample 0 is the dry impulse, the one place where the two runs may differ. With it cleared,
    // the rest has to match exactly.
    fromLeft.left[0] = fromLeft.right[0] = fromRight.left[0] = fromRight.right[0] = 0.0f;
    EXPECT_EQ(fromLeft.left, fromRight.left);
    EXPECT_EQ(fromLeft.right, fromRight.right);
}

TEST_F(Processing, WithoutFeedbackTheLinesEmptyAfterOnePass)
{
    auto warmUp = noise(30000);
    render(processor, warmUp, 512);
    processor.parameter(tessary::lfeedbackIndex).set(0.0f);
    processor.parameter(tessary::rfeedbackIndex).set(0.0f);
    // One full delay of 22050 samples, enough to play out what the warm-up left in the left line.
    // This noise leaves no echo in the next render either: feedback scales what enters the line,
    // new input included, so at 0 nothing is written that could sound later.
    auto flush = noise(22050, 2);
    render(processor, flush, 512);
    auto signal = noise(5000, 3);
    const auto input = signal;
    render(processor, signal, 512);
    for (size_t i = 0; i < signal.left.size(); ++i)
        ASSERT_FLOAT_EQ(signal.left[i], 0.5f * input.left[i]) << i;
}

TEST_F(Processing, DelayChangeActsAtTheNextSample)
{
    // Mid-stream, an impulse in the very next sample after the change echoes after the new delay, shorter or
    // longer. Each change comes where the line's cycle would meet its end at the wrong length had the change
    // landed even one sample later: the impulse fills the new cycle's last sample, or the old one's.
    struct Case
    {
        const char* what;
        size_t playedBefore;
        float delay;
        size_t echoAt;
    };
    // 0.1f gives 4410 samples. After 4409 the impulse takes position 4409, the last of the new
    // cycle. In the second row it takes position 22049, the last of the old cycle of 22050, and
    // the line has to run on to 33075 instead of wrapping.
    const Case cases[] = {
        {"shorter", 4409, 0.1f, 4410},
        {"longer", 22049, 0.75f, 33075},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TessaryAudioProcessor changed;
        changed.prepareToPlay(referenceRate, 512);
        StereoSignal before(c.playedBefore);
        render(changed, before, 512);
        changed.parameter(tessary::ldelayIndex).set(c.delay);
        expectFirstEchoAt(changed, c.echoAt);
    }
}

TEST_F(Processing, EmptyBlockOnlyTakesTheNewTone)
{
    auto before = leftImpulse(100);
    render(processor, before, 512);
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    processor.processBlock(empty, midi);

    TessaryAudioProcessor reference;
    reference.prepareToPlay(referenceRate, 512);
    auto expected = leftImpulse(22100);
    render(reference, expected, 512);
    auto rest = StereoSignal(22000);
    render(processor, rest, 512);
    // The lines must not have moved during the empty block, so the echo due at 22050 is at 21950
    // here. Equality is exact although the two runs cut their blocks at different places.
    for (size_t i = 0; i < rest.left.size(); ++i)
        ASSERT_EQ(rest.left[i], expected.left[i + 100]) << i;
}

TEST_F(Processing, HostValuesOutsideTheRangeStayWithinTheLines)
{
    // As a number of samples, the negative value, NaN and infinity come to 0, and 1.0e9 to the
    // largest int, so the processor itself has to hold the length to what the line contains.
    const float values[] = {1.5f, 1.0e9f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (const float value : values)
    {
        SCOPED_TRACE(value);
        processor.parameter(tessary::ldelayIndex).set(value);
        processor.parameter(tessary::rdelayIndex).set(value);
        // More samples than the 44100 the line holds, so a wrong length would have time to run
        // past its end. The blocks of 4096 are also larger than the 512 announced when preparing.
        auto signal = noise(50000);
        render(processor, signal, 4096);
        EXPECT_TRUE(std::isfinite(signal.left.back()));
    }
    // Above 1 the line's whole length is used.
    TessaryAudioProcessor longest;
    longest.prepareToPlay(referenceRate, 512);
    // 1.5 asks for 66150 samples; the echo comes after 44100.
    longest.parameter(tessary::ldelayIndex).set(1.5f);
    expectFirstEchoAt(longest, 44100);
}

TEST(Prepare, LinesGrowNeverShrinkAndAreClearedEveryTime)
{
    // With a delay value of 2 the echo comes after as many samples as the lines hold, up to 88200.
    struct Step
    {
        double rate;
        size_t echoAt;
        int meterWindow;
    };
    // The last step shows that nothing shrinks: 48000 Hz follows 96000 Hz and still echoes after
    // 88200. The windows are 50 ms cut to whole samples, so 1102.5 at 22050 Hz gives 1102.
    const Step steps[] = {{22050.0, 44100, 1102}, {96000.0, 88200, 4800}, {48000.0, 88200, 2400}};
    TessaryAudioProcessor processor;
    processor.parameter(tessary::ldelayIndex).set(2.0f);
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.rate);
        auto leftover = leftImpulse(100);
        // In the first step this runs before any prepareToPlay, so processing must work on a
        // processor that was only constructed.
        render(processor, leftover, 64);
        processor.prepareToPlay(step.rate, 512);
        EXPECT_EQ(processor.leftOutputMeter().getPeak(), 0.0f);
        EXPECT_EQ(processor.getCurrentSampleRate(), static_cast<int>(step.rate));

        // No echo of the impulse fed before preparing survives; only the filter's memory, which preparing
        // leaves alone, still breathes into the lines far below any echo.
        StereoSignal silence(step.echoAt + 200);
        render(processor, silence, 512);
        EXPECT_LT(loudestBetween(silence.left, 0, silence.left.size()), 1.0e-9f);

        // Prepared again to empty the lines of what the filter wrote during the silence. The delay
        // value of 2 set before the loop survives each preparation.
        processor.prepareToPlay(step.rate, 512);
        expectFirstEchoAt(processor, step.echoAt);

        // The meter window is 50 ms: a lone peak is gone after that many samples.
        processor.prepareToPlay(step.rate, 512);
        // The peak is sample 0. After 1101 samples at 22050 Hz it is still inside the window of
        // 1102, and the single sample rendered next pushes it out.
        auto peak = leftImpulse(static_cast<size_t>(step.meterWindow - 1));
        render(processor, peak, 512);
        EXPECT_EQ(processor.leftOutputMeter().getPeak(), 0.5f);
        StereoSignal one(1);
        render(processor, one, 1);
        EXPECT_EQ(processor.leftOutputMeter().getPeak(), 0.0f);
        processor.prepareToPlay(step.rate, 512);
    }
}

TEST(Prepare, LinesThatCannotGrowKeepTheirStorage)
{
    // Two billion hertz asks for lines larger than a 32-bit host can address: the lines stay as they were
    // and every delay stays within them.
    TessaryAudioProcessor processor;
    // The rate fits an int, whose largest value is 2147483647, so it is accepted and does not fall
    // back to 44100.
    processor.prepareToPlay(2.0e9, 512);
    EXPECT_EQ(processor.getCurrentSampleRate(), 2000000000);
    processor.parameter(tessary::ldelayIndex).set(2.0f);
    // At two billion hertz the tone filter lets only a trace of the impulse into the line.
    expectFirstEchoAt(processor, 44100, 1.0e-7f);
}

TEST(OneChannel, ProcessesItsOnlyChannelAsBothInputs)
{
    TessaryAudioProcessor processor;
    processor.prepareToPlay(referenceRate, 512);
    std::vector<float> mono(22060, 0.0f);
    mono[0] = 1.0f;
    for (int start = 0; start < static_cast<int>(mono.size()); start += 512)
    {
        // render hands over two channels, so the blocks are cut here with a single one.
        float* channels[] = {mono.data() + start};
        juce::AudioBuffer<float> buffer(channels, 1, std::min(512, static_cast<int>(mono.size()) - start));
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
    }
    // The input counts once in the dry part, although it feeds both sides.
    EXPECT_FLOAT_EQ(mono[0], 0.5f);
    EXPECT_GT(mono[22050], 0.0f);
    EXPECT_GT(processor.rightOutputMeter().getPeak(), 0.0f) << "both meters show the one channel that leaves";
}

TEST(ThroughTheModule, ProcessReplacingMatchesProcessBlock)
{
    // Declared before the plug-in made from it, so the plug-in is destroyed first.
    const tessary::host::Vst2Module module(TESSARY_MODULE_PATH);
    tessary::host::Vst2Plugin plugin(module);
    ASSERT_TRUE(plugin.isLoaded());
    plugin.start(44100.0f, 256);
    TessaryAudioProcessor processor;
    processor.prepareToPlay(referenceRate, 256);
    // 0.01f is a left delay of 440 samples, so its echoes repeat many times within the 8192
    // samples. The right delay stays at 22050, beyond the end of the run.
    const std::pair<int, float> settings[] = {{0, 0.01f}, {3, 0.3f}, {7, 0.6f}, {2, 0.2f}, {10, 0.4f}};
    for (const auto& [index, value] : settings)
    {
        plugin.setParameter(index, value);
        processor.setParameter(index, value);
    }

    StereoSignal input(8192);
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (size_t i = 0; i < input.left.size(); ++i)
    {
        input.left[i] = distribution(generator);
        input.right[i] = distribution(generator);
    }
    StereoSignal hostOutput(input.left.size());
    // Blocks here have a fixed size with no shorter last one, so the signal's length must stay a
    // multiple of 256.
    for (size_t start = 0; start < input.left.size(); start += 256)
    {
        float* inputs[] = {input.left.data() + start, input.right.data() + start};
        float* outputs[] = {hostOutput.left.data() + start, hostOutput.right.data() + start};
        plugin.processReplacing(inputs, outputs, 256);
    }
    // The module wrote to separate outputs and left the input as it was; this copy is processed in
    // place and must still match sample for sample.
    auto direct = input;
    render(processor, direct, 256);
    EXPECT_EQ(hostOutput.left, direct.left);
    EXPECT_EQ(hostOutput.right, direct.right);
}
} // namespace
