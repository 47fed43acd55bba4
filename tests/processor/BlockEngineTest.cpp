// The processor's block engine against the straightforward per-sample flow, on every instruction set this
// CPU runs: the same output on every sample, the same meter peaks after every block.

#include "dsp/DelayLine.h"
#include "dsp/EchoEngine.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include "processor/TessaryAudioProcessor.h"
#include "testing/ReferenceFlow.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr int fullLength = -1;
constexpr int randomBlocks = 0;

enum class Scenario
{
    steady,
    bypassSwitched,
    mono,
    // Both delays drop far below the lines' positions halfway through.
    shortened,
    // Every parameter takes a new value from the table's ranges at every block.
    changingEveryBlock,
    // An infinite and a NaN input sample: the filters' memory is lost until the end of the block.
    notFinite,
    // Every 61st sample at 1e30: a filter memory guessed too early differs from the true one even after
    // its decay, and the run must be redone from the true memory.
    loudBursts,
    // One sample pair whose mid and side sum beyond the float range: the width stage still halves it to a
    // finite feed.
    nearTheTop,
    // 300 samples at 3e38 on both channels, whose mid is beyond the float range, then 300 at 1.5e38, whose
    // echoes with full feedback add up beyond it.
    hugeBlock,
    // Both feedbacks, the left panorama and the width NaN for the block in the middle.
    notANumberSettings,
    // Noise for the first third, then silence while the echoes decay, with a pair of -0 samples now and
    // then: the filters' memories come to rest and the tail runs on silence.
    silentTail,
};

struct Row
{
    const char* what;
    int leftDelay, rightDelay; // samples, or fullLength
    float leftFeedback, rightFeedback, leftPan, rightPan, width;
    float mix, output, leftFilter, rightFilter;
    Scenario scenario;
};

// clang-format off
const Row rows[] = {
    {"no delay, full feedback",            0,  0, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::steady},
    {"one and two, shared pans",           1,  2, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.7f, 0.8f, 0.0f, 0.9f, Scenario::steady},
    {"two and one, crossed pans",          2,  1, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.4f, 1.0f, Scenario::steady},
    {"seven and eight",                    7,  8, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.5f, 0.2f, 0.6f, Scenario::steady},
    {"eight and seven",                    8,  7, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0.3f, 1.0f, 0.4f, 0.4f, Scenario::steady},
    {"nine, both pans across",             9,  9, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.99f, 0.1f, Scenario::steady},
    {"31 and 32",                         31, 32, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::steady},
    {"32 and 31",                         32, 31, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.6f, 0.5f, 0.5f, 0.3f, Scenario::steady},
    {"33 and 100",                        33, 100, 0.9f, 0.7f, 0.3f, 0.8f, 0.6f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::steady},
    {"full length, shared pans",  fullLength, fullLength, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::steady},
    {"full length and nine",      fullLength, 9, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f, Scenario::steady},
    {"bypass switched mid-stream",       300, 40, 0.8f, 0.8f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::bypassSwitched},
    {"bypass switched, short delays",      5,  3, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::bypassSwitched},
    {"one channel",                      200, 31, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::mono},
    {"one channel, short delays",          2,  8, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::mono},
    {"shortened below the position",    2000, 1500, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::shortened},
    {"every parameter changing",          64, 64, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::changingEveryBlock},
    {"loud bursts in quiet noise",       300, 50, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.0f, Scenario::loudBursts},
    {"near the top of the float range",  300, 50, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::nearTheTop},
    {"infinite and NaN input",           900, 50, 0.0f, 0.5f, 0.5f, 0.5f, 0.7f, 0.5f, 0.5f, 0.4f, 0.0f, Scenario::notFinite},
    {"infinite and NaN, short delays",     3,  5, 0.3f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::notFinite},
    {"a huge block, full feedback",      300, 50, 1.0f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.9f, 0.4f, Scenario::hugeBlock},
    {"a huge block, short delays",         0,  5, 1.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.9f, Scenario::hugeBlock},
    {"NaN settings for a block",         300, 50, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::notANumberSettings},
    {"NaN settings, short delays",         2,  1, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::notANumberSettings},
    {"a tail after noise",               300, 50, 0.9f, 0.9f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.4f, 0.0f, Scenario::silentTail},
    {"a tail, short delays",               3,  5, 0.9f, 0.9f, 0.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.4f, 0.4f, Scenario::silentTail},
    {"a tail, one filter closed",        100, 441, 1.0f, 0.9f, 0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 1.0f, 0.9f, Scenario::silentTail},
};
// clang-format on

const double rates[] = {22050.0, 44100.0, 96000.0};
const int blockSizes[] = {1, 2, 7, 32, 33, 512, 4096, randomBlocks};

float delayValue(int samples)
{
    // Half a sample above the count, so the conversion to whole samples cannot fall one short.
    return samples == fullLength ? 1.0f : (static_cast<float>(samples) + 0.5f) / 44100.0f;
}

// The two sides of every comparison, set and driven alike.
struct Pair
{
    TessaryAudioProcessor fast;
    ReferenceFlow reference;

    void set(int index, float value)
    {
        fast.setParameter(index, value);
        reference.parameters[static_cast<size_t>(index)] = value;
    }

    void setEnabled(bool enabled)
    {
        fast.setBypassed(!enabled);
        reference.bypassed = !enabled;
    }

    void setRow(const Row& row)
    {
        using namespace tessary;
        set(ldelayIndex, delayValue(row.leftDelay));
        set(rdelayIndex, delayValue(row.rightDelay));
        set(lfeedbackIndex, row.leftFeedback);
        set(rfeedbackIndex, row.rightFeedback);
        set(lpanoramaIndex, row.leftPan);
        set(rpanoramaIndex, row.rightPan);
        set(delaystereoIndex, row.width);
        set(mixIndex, row.mix);
        set(outputIndex, row.output);
        set(lfilterIndex, row.leftFilter);
        set(rfilterIndex, row.rightFilter);
    }

    void setRandomly(std::mt19937& generator)
    {
        using namespace tessary;
        const auto pick = [&generator](auto&& values)
        { return values[std::uniform_int_distribution<size_t>(0, std::size(values) - 1)(generator)]; };
        const int delays[] = {0, 1, 2, 7, 8, 9, 31, 32, 33, 100, fullLength};
        const float amounts[] = {0.0f, 0.5f, 1.0f, 0.3f};
        const float filters[] = {0.0f, 0.4f, 1.0f, 0.9f};
        set(ldelayIndex, delayValue(pick(delays)));
        set(rdelayIndex, delayValue(pick(delays)));
        for (const int index : {lfeedbackIndex, rfeedbackIndex, lpanoramaIndex, rpanoramaIndex,
                                delaystereoIndex, mixIndex, outputIndex})
            set(index, pick(amounts));
        set(lfilterIndex, pick(filters));
        set(rfilterIndex, pick(filters));
    }
};

// The engine computes the per-sample flow's operations in its order, so every result is the same float, bit
// for bit (a NaN's bits included).
bool same(float a, float b)
{
    std::uint32_t aBits, bBits;
    std::memcpy(&aBits, &a, sizeof aBits);
    std::memcpy(&bBits, &b, sizeof bBits);
    return aBits == bBits;
}

::testing::AssertionResult runAndCompare(const Row& row, double rate, int blockSize)
{
    Pair pair;
    pair.fast.prepareToPlay(rate, blockSize);
    pair.reference.prepare(rate);
    pair.setRow(row);

    const int longest = std::max(row.leftDelay == fullLength ? 44100 : row.leftDelay,
                                 row.rightDelay == fullLength ? 44100 : row.rightDelay);
    const int total = 2 * longest + 3000;
    const bool mono = row.scenario == Scenario::mono;
    std::mt19937 generator(static_cast<unsigned>(rate) + static_cast<unsigned>(blockSize));
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_int_distribution<int> randomSize(1, 700);

    for (int start = 0, block = 0; start < total; ++block)
    {
        const int count =
            std::min(total - start, blockSize == randomBlocks ? randomSize(generator) : blockSize);
        if (row.scenario == Scenario::bypassSwitched)
            pair.setEnabled(start / 1500 % 2 == 0);
        if (row.scenario == Scenario::shortened && start >= total / 2)
        {
            pair.set(tessary::ldelayIndex, delayValue(3));
            pair.set(tessary::rdelayIndex, delayValue(40));
        }
        if (row.scenario == Scenario::changingEveryBlock && block > 0)
            pair.setRandomly(generator);
        const bool middle = start <= total / 2 && total / 2 < start + count;
        if (row.scenario == Scenario::notANumberSettings)
        {
            pair.setRow(row);
            if (middle)
                for (const int index : {tessary::lfeedbackIndex, tessary::rfeedbackIndex,
                                        tessary::lpanoramaIndex, tessary::delaystereoIndex})
                    pair.set(index, std::numeric_limits<float>::quiet_NaN());
        }

        std::vector<float> left(static_cast<size_t>(count)), right(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            left[static_cast<size_t>(i)] = noise(generator);
            right[static_cast<size_t>(i)] = noise(generator);
        }
        if (row.scenario == Scenario::loudBursts)
            for (int i = 0; i < count; ++i)
                if ((start + i) % 61 == 0)
                    left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] = 1.0e30f;
        if (row.scenario == Scenario::hugeBlock)
            for (int i = 0; i < count; ++i)
                if (start + i >= total / 2 && start + i < total / 2 + 600)
                    left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
                        start + i < total / 2 + 300 ? 3.0e38f : 1.5e38f;
        if (row.scenario == Scenario::nearTheTop)
            for (int i = 0; i < count; ++i)
                if (start + i == total / 2)
                {
                    left[static_cast<size_t>(i)] = 2.0e38f;
                    right[static_cast<size_t>(i)] = -1.0e37f;
                }
        if (row.scenario == Scenario::notFinite)
            for (int i = 0; i < count; ++i)
            {
                if (start + i == total / 3)
                    left[static_cast<size_t>(i)] = std::numeric_limits<float>::infinity();
                if (start + i == 2 * total / 3)
                    right[static_cast<size_t>(i)] = std::numeric_limits<float>::quiet_NaN();
            }
        if (row.scenario == Scenario::silentTail)
            for (int i = 0; i < count; ++i)
                if (start + i >= total / 3)
                    left[static_cast<size_t>(i)] = right[static_cast<size_t>(i)] =
                        (start + i) % 97 == 0 ? -0.0f : 0.0f;
        auto fastLeft = left, fastRight = right;
        float* channels[] = {fastLeft.data(), fastRight.data()};
        juce::AudioBuffer<float> buffer(channels, mono ? 1 : 2, count);
        juce::MidiBuffer midi;
        pair.fast.processBlock(buffer, midi);
        pair.reference.process(left.data(), mono ? nullptr : right.data(), count);

        for (int i = 0; i < count; ++i)
        {
            const auto at = static_cast<size_t>(i);
            if (!same(fastLeft[at], left[at]) || (!mono && !same(fastRight[at], right[at])))
                return ::testing::AssertionFailure()
                       << "sample " << start + i << ": left " << fastLeft[at] << " instead of " << left[at]
                       << ", right " << fastRight[at] << " instead of " << right[at];
        }
        if (!same(pair.fast.leftOutputMeter().getPeak(), pair.reference.leftPeak()) ||
            !same(pair.fast.rightOutputMeter().getPeak(), pair.reference.rightPeak()))
            return ::testing::AssertionFailure()
                   << "meters after the block ending at " << start + count << ": "
                   << pair.fast.leftOutputMeter().getPeak() << ", " << pair.fast.rightOutputMeter().getPeak()
                   << " instead of " << pair.reference.leftPeak() << ", " << pair.reference.rightPeak();
        start += count;
    }
    return ::testing::AssertionSuccess();
}

class BlockEngine : public ::testing::TestWithParam<echo::Path>
{
protected:
    void SetUp() override
    {
        if (!echo::use(GetParam()))
            GTEST_SKIP() << "this CPU lacks the instruction set";
    }

    void TearDown() override
    {
        if (!echo::use(echo::Path::avx2))
            echo::use(echo::Path::sse2);
    }
};

TEST_P(BlockEngine, EqualsThePerSampleFlow)
{
    for (const auto& row : rows)
        for (const double rate : rates)
            for (const int blockSize : blockSizes)
                EXPECT_TRUE(runAndCompare(row, rate, blockSize))
                    << row.what << " at " << rate << " Hz, blocks of "
                    << (blockSize == randomBlocks ? std::string("random size") : std::to_string(blockSize));
}

// Another thread's store can come at any moment of a block; the engine sees it at its next chunk. Here the
// output gain drops to 0 right after the block's first read: every sample from the next chunk on is silent.
TEST_P(BlockEngine, AChangeDuringABlockLandsWithinOneChunk)
{
    DelayLine leftLine, rightLine;
    leftLine.resize(1000);
    rightLine.resize(1000);
    OnePoleLowpass leftFilter, rightFilter;
    leftFilter.setCutoff(1800.0f, 44100.0f);
    rightFilter.setCutoff(1800.0f, 44100.0f);
    PeakMeter leftMeter, rightMeter;
    leftMeter.setWindowLength(2205);
    rightMeter.setWindowLength(2205);
    echo::Parts parts(leftLine, rightLine, leftFilter, rightFilter, leftMeter, rightMeter);

    std::vector<float> left(4096, 0.25f), right(4096, -0.25f);
    int reads = 0;
    echo::Engine engine;
    engine.process(left.data(), right.data(), 4096, parts,
                   [&reads]
                   {
                       echo::Settings settings;
                       settings.enabled = true;
                       settings.wet = 0.5;
                       settings.gain = reads++ == 0 ? 1.0 : 0.0;
                       settings.width = 1.0;
                       settings.leftFeedback = settings.rightFeedback = 0.5;
                       settings.leftPan = 0.0;
                       settings.rightPan = 1.0;
                       settings.leftLength = settings.rightLength = 500;
                       return settings;
                   });

    // The processor promises that a change lands within 32 samples.
    const size_t lands = 32;
    for (size_t i = 0; i < lands; ++i)
        ASSERT_EQ(left[i], 0.125f) << i;
    for (size_t i = lands; i < left.size(); ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
}

// What spoils one block: one input sample on the left or the right, every sample of both channels, or a
// setting held for the block.
enum class Spoil
{
    leftSample,
    rightSample,
    wholeBlock,
    setting
};

struct Spoiler
{
    const char* what;
    Spoil spoil;
    float value;
    float leftFeedback;
    int parameter = -1;
};

// Whatever the bad block brings, what enters a line or a tone filter is a number, so from the next block on
// both channels are numbers again, whether the lines run in vector stretches or sample by sample and the tone
// filters in segments, in halves or serially; and the left channel still echoes in the last second, so
// nothing was silenced for good. The right feedback is 0: only a NaN could carry anything there.
TEST_P(BlockEngine, ABadBlockSpoilsOnlyItself)
{
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    using namespace tessary;
    const Spoiler spoilers[] = {
        {"a NaN on the left", Spoil::leftSample, notANumber, 0.3f},
        {"a NaN on the right", Spoil::rightSample, notANumber, 0.3f},
        {"an infinity on the left", Spoil::leftSample, infinity, 0.3f},
        {"an infinity on the right", Spoil::rightSample, infinity, 0.3f},
        {"a negative infinity on the left", Spoil::leftSample, -infinity, 0.3f},
        {"a negative infinity on the right", Spoil::rightSample, -infinity, 0.3f},
        // The mid of two such samples is beyond the float range.
        {"a block at 3e38", Spoil::wholeBlock, 3.0e38f, 0.3f},
        // With full feedback the echoes add up beyond the float range.
        {"a block at 1.5e38, full feedback", Spoil::wholeBlock, 1.5e38f, 1.0f},
        {"a block at -1.5e38, full feedback", Spoil::wholeBlock, -1.5e38f, 1.0f},
        {"a NaN left feedback", Spoil::setting, notANumber, 0.3f, lfeedbackIndex},
        {"a NaN left panorama", Spoil::setting, notANumber, 0.3f, lpanoramaIndex},
        {"a NaN right tone", Spoil::setting, notANumber, 0.3f, rfilterIndex},
        {"an infinite width", Spoil::setting, infinity, 0.3f, delaystereoIndex},
        {"a NaN mix", Spoil::setting, notANumber, 0.3f, mixIndex},
        {"a NaN output", Spoil::setting, notANumber, 0.3f, outputIndex},
    };
    struct Echoes
    {
        int leftDelay, rightDelay;
        float tone;
    };
    const Echoes echoes[] = {{22050, 22050, 0.4f}, {300, 50, 0.95f}, {3, 5, 0.4f}};
    const int badAt = 5000;
    const int total = 3 * 44100;
    for (const auto& spoiler : spoilers)
        for (const auto& [leftDelay, rightDelay, tone] : echoes)
            for (const int blockSize : {7, 32, 512, 4096})
            {
                SCOPED_TRACE(::testing::Message()
                             << spoiler.what << ", delays " << leftDelay << " and " << rightDelay << ", tone "
                             << tone << ", blocks of " << blockSize);
                TessaryAudioProcessor processor;
                processor.prepareToPlay(44100.0, blockSize);
                processor.setParameter(ldelayIndex, delayValue(leftDelay));
                processor.setParameter(rdelayIndex, delayValue(rightDelay));
                processor.setParameter(lfeedbackIndex, spoiler.leftFeedback);
                processor.setParameter(rfeedbackIndex, 0.0f);
                processor.setParameter(lfilterIndex, tone);
                processor.setParameter(rfilterIndex, tone);

                std::mt19937 generator(7);
                std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
                juce::AudioBuffer<float> buffer(2, blockSize);
                juce::MidiBuffer midi;
                const int badBlock = badAt / blockSize * blockSize;
                const int cleanFrom = badBlock + blockSize;
                int firstBad = -1;
                bool echoesAtTheEnd = false;
                std::vector<float> input(static_cast<size_t>(blockSize));
                for (int start = 0; start < total && firstBad < 0; start += blockSize)
                {
                    for (int channel = 0; channel < 2; ++channel)
                        for (int i = 0; i < blockSize; ++i)
                            buffer.setSample(channel, i, noise(generator));
                    const bool bad = start == badBlock;
                    const auto at = badAt - badBlock;
                    if (bad && spoiler.spoil == Spoil::leftSample)
                        buffer.setSample(0, at, spoiler.value);
                    if (bad && spoiler.spoil == Spoil::rightSample)
                        buffer.setSample(1, at, spoiler.value);
                    if (bad && spoiler.spoil == Spoil::wholeBlock)
                        for (int channel = 0; channel < 2; ++channel)
                            juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), spoiler.value,
                                                              blockSize);
                    std::copy_n(buffer.getReadPointer(0), blockSize, input.begin());
                    const float kept =
                        spoiler.parameter >= 0 ? processor.getParameter(spoiler.parameter) : 0.0f;
                    if (bad && spoiler.parameter >= 0)
                        processor.setParameter(spoiler.parameter, spoiler.value);
                    processor.processBlock(buffer, midi);
                    if (bad && spoiler.parameter >= 0)
                        processor.setParameter(spoiler.parameter, kept);
                    if (start >= cleanFrom)
                        for (int channel = 0; channel < 2; ++channel)
                            for (int i = 0; i < blockSize && firstBad < 0; ++i)
                                if (!std::isfinite(buffer.getSample(channel, i)))
                                    firstBad = start + i;
                    // At half mix and unity output, a sample without an echo is half the input.
                    if (start >= total - 44100)
                        for (int i = 0; i < blockSize; ++i)
                            echoesAtTheEnd |= buffer.getSample(0, i) != 0.5f * input[static_cast<size_t>(i)];
                }
                EXPECT_EQ(firstBad, -1) << "the blocks after the bad one start at " << cleanFrom;
                EXPECT_TRUE(echoesAtTheEnd);
            }
}

// What a tone case feeds the filters.
enum class Feed
{
    noise,
    // Every 67th sample at 1e30 in quiet noise: a memory guessed at a seam differs from the true one even
    // after its decay.
    loudBursts,
    // A NaN on the left and an infinity on the right: from there on the memories must be kept numbers.
    notFinite,
    // Both channels at 3e38, whose mid is beyond the float range: the width stage runs in double.
    nearTheTop,
    // Silence into filters at rest: every output is +0.
    silenceAtRest,
    // -0 on both channels into filters at rest: the right drive is -0.
    negativeZerosAtRest,
};

struct ToneCase
{
    const char* what;
    int count;
    float leftCutoffHz, rightCutoffHz, width;
    Feed feed;
};

// The tone step runs a long run in lanes, a shorter one in halves and the rest serially (see
// dsp/ToneKernelBody.h); whichever it takes, every output is the filters' own step by step, bit for bit.
TEST_P(BlockEngine, ToneStepEqualsTheFiltersStepByStep)
{
    // At 44.1 kHz, 5000 Hz is a pole of about 0.49, 1800 Hz 0.77, 740 Hz 0.9, 360 Hz 0.95, 214 Hz 0.97, 20 Hz
    // 0.997.
    const ToneCase cases[] = {
        {"lanes", echo::toneSpanLength, 1800.0f, 5000.0f, 1.0f, Feed::noise},
        {"lanes, narrow", 300, 5000.0f, 1800.0f, 0.0f, Feed::noise},
        {"lanes, seams redone", echo::toneSpanLength, 1800.0f, 1800.0f, 0.7f, Feed::loudBursts},
        {"lanes, not finite", echo::toneSpanLength, 1800.0f, 5000.0f, 1.0f, Feed::notFinite},
        {"lanes, near the top", echo::toneSpanLength, 1800.0f, 1800.0f, 1.0f, Feed::nearTheTop},
        {"halves", 64, 1800.0f, 5000.0f, 1.0f, Feed::noise},
        {"halves, shortest", 24, 5000.0f, 5000.0f, 0.5f, Feed::noise},
        {"halves, a count past a multiple of four", 37, 5000.0f, 1800.0f, 1.0f, Feed::noise},
        {"halves, seam redone", 95, 1800.0f, 740.0f, 1.0f, Feed::loudBursts},
        {"halves, not finite", 80, 1800.0f, 1800.0f, 1.0f, Feed::notFinite},
        {"serially, short", 23, 1800.0f, 5000.0f, 1.0f, Feed::noise},
        {"serially, one sample", 1, 1800.0f, 5000.0f, 1.0f, Feed::noise},
        {"serially, slow pole", 64, 360.0f, 1800.0f, 1.0f, Feed::noise},
        {"serially, long and slow", echo::toneSpanLength, 214.0f, 20.0f, 1.0f, Feed::loudBursts},
        {"closed filters", echo::toneSpanLength, 0.0f, 0.0f, 1.0f, Feed::noise},
        {"silence at rest, long", echo::toneSpanLength, 1800.0f, 5000.0f, 1.0f, Feed::silenceAtRest},
        {"silence at rest, short", 32, 1800.0f, 0.0f, 0.5f, Feed::silenceAtRest},
        {"silence at rest, one sample", 1, 1800.0f, 5000.0f, 1.0f, Feed::silenceAtRest},
        {"-0 at rest", 32, 1800.0f, 5000.0f, 1.0f, Feed::negativeZerosAtRest},
        {"-0 at rest, long", 300, 5000.0f, 5000.0f, 1.0f, Feed::negativeZerosAtRest},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        OnePoleLowpass leftFilter, rightFilter;
        leftFilter.setCutoff(c.leftCutoffHz, 44100.0f);
        rightFilter.setCutoff(c.rightCutoffHz, 44100.0f);
        std::mt19937 generator(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const bool atRest = c.feed == Feed::silenceAtRest || c.feed == Feed::negativeZerosAtRest;
        // A memory of some sound to start from.
        for (int i = 0; i < (atRest ? 0 : 10); ++i)
        {
            leftFilter.process(noise(generator));
            rightFilter.process(noise(generator));
        }
        const auto count = static_cast<size_t>(c.count);
        std::vector<float> left(count), right(count);
        for (size_t i = 0; i < count; ++i)
        {
            const bool burst = c.feed == Feed::loudBursts && i % 67 == 0;
            left[i] = c.feed == Feed::nearTheTop ? 3.0e38f : burst ? 1.0e30f : noise(generator);
            right[i] = c.feed == Feed::nearTheTop ? 3.0e38f : burst ? 1.0e30f : noise(generator);
            if (atRest)
                left[i] = right[i] = c.feed == Feed::negativeZerosAtRest ? -0.0f : 0.0f;
        }
        if (c.feed == Feed::notFinite)
        {
            left[count / 3] = std::numeric_limits<float>::quiet_NaN();
            right[count / 2] = std::numeric_limits<float>::infinity();
        }

        const size_t padded = count + echo::tonePadding;
        std::vector<float> leftFirst(padded), leftSecond(padded), rightFirst(padded), rightSecond(padded);
        std::vector<float> scratch(echo::toneScratchLength);
        echo::ToneRun run;
        run.left = left.data();
        run.right = right.data();
        run.count = c.count;
        run.width = c.width;
        run.leftTone = leftFilter.kernel();
        run.rightTone = rightFilter.kernel();
        run.leftFirst = leftFirst.data();
        run.leftSecond = leftSecond.data();
        run.rightFirst = rightFirst.data();
        run.rightSecond = rightSecond.data();
        run.scratch = scratch.data();
        echo::kernels().tone(run);

        for (size_t i = 0; i < count; ++i)
        {
            const auto [feedLeft, feedRight] = echo::SampleWidth::feeds(left[i], right[i], c.width);
            const float expected[] = {leftFilter.process(feedLeft), rightFilter.process(feedRight),
                                      leftFilter.process(feedLeft), rightFilter.process(feedRight)};
            const float got[] = {leftFirst[i], rightFirst[i], leftSecond[i], rightSecond[i]};
            for (int k = 0; k < 4; ++k)
                ASSERT_TRUE(same(got[k], expected[k]))
                    << "sample " << i << ", output " << k << ": " << got[k] << " instead of " << expected[k];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, BlockEngine, ::testing::Values(echo::Path::sse2, echo::Path::avx2),
                         [](const auto& path) { return path.param == echo::Path::sse2 ? "sse2" : "avx2"; });
} // namespace

// The processor sets both cutoffs at every block; a filter keeps the pole of the numbers it had. Whatever
// cutoff and rate it had before, the one asked now gives what it gives a filter set for the first time, down
// to the sign of a zero and the bits of a NaN.
TEST(ToneCutoff, EveryCutoffGivesWhatAFreshFilterGets)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> asked[] = {
        {1800.0f, 44100.0f}, {1800.0f, 44100.0f}, {1800.0f, 48000.0f}, {0.0f, 48000.0f},    {-0.0f, 48000.0f},
        {1800.0f, 0.0f},     {1800.0f, -0.0f},    {1800.0f, 0.0f},     {nan, 44100.0f},     {nan, 44100.0f},
        {5000.0f, inf},      {5000.0f, 44100.0f}, {1.0e-3f, 44100.0f}, {1800.0f, 44100.0f},
    };
    OnePoleLowpass filter;
    for (const auto& [cutoff, rate] : asked)
    {
        filter.setCutoff(cutoff, rate);
        OnePoleLowpass fresh;
        fresh.setCutoff(cutoff, rate);
        const auto kept = filter.kernel();
        const auto first = fresh.kernel();
        EXPECT_TRUE(same(filter.getPole(), fresh.getPole()) && same(kept.inputGain, first.inputGain) &&
                    same(kept.feedbackGain, first.feedbackGain))
            << cutoff << " Hz at " << rate << " Hz: pole " << filter.getPole() << " instead of "
            << fresh.getPole();
    }
}
