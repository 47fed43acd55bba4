// How an instance recovers from what a careless or hostile host sends it, through the module as a host
// drives it: a bad input sample spoils only the block it arrives in, a bad setting the blocks it is held
// for, a resume gives clean sound again, and a closed tone filter leaves nothing standing in the echo path.

#include "testing/Vst2Host.h"
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace
{
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;

constexpr float sampleRate = 44100.0f;
constexpr int blockSize = 512;
constexpr int ldelayIndex = 0, lfeedbackIndex = 1, lfilterIndex = 2, rdelayIndex = 4, rfeedbackIndex = 5,
              rfilterIndex = 6, delaystereoIndex = 10;
const float notANumber = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

// A sample of a session's first block replaced by another: which channel, where in the block, and the value.
struct Replaced
{
    int channel = -1;
    int at = 0;
    float value = 0.0f;
};

// Runs blocks of the given input through the plug-in and returns every output sample, left then right.
class Session
{
public:
    Session() : module(TESSARY_MODULE_PATH), plugin(module) {}

    std::vector<float> play(int numBlocks, float (*sampleAt)(std::mt19937&), Replaced replaced = {})
    {
        std::vector<float> produced;
        std::vector<float> left(blockSize), right(blockSize), outLeft(blockSize), outRight(blockSize);
        for (int block = 0; block < numBlocks; ++block)
        {
            std::generate(left.begin(), left.end(), [&] { return sampleAt(noise); });
            std::generate(right.begin(), right.end(), [&] { return sampleAt(noise); });
            if (block == 0 && replaced.channel >= 0)
                (replaced.channel == 0 ? left : right)[static_cast<size_t>(replaced.at)] = replaced.value;
            float* inputs[] = {left.data(), right.data()};
            float* outputs[] = {outLeft.data(), outRight.data()};
            plugin.processReplacing(inputs, outputs, blockSize);
            produced.insert(produced.end(), outLeft.begin(), outLeft.end());
            produced.insert(produced.end(), outRight.begin(), outRight.end());
        }
        return produced;
    }

    void suspendAndResume()
    {
        plugin.dispatch(vst2::effMainsChanged, 0, 0);
        plugin.dispatch(vst2::effMainsChanged, 0, 1);
    }

    Vst2Module module;
    Vst2Plugin plugin;
    std::mt19937 noise{11};
};

float noiseSample(std::mt19937& generator)
{
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(generator);
}

float silentSample(std::mt19937&)
{
    return 0.0f;
}

bool allFinite(const std::vector<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float sample) { return std::isfinite(sample); });
}

struct BadBlock
{
    const char* name;
    float (*sampleAt)(std::mt19937&);
    int parameter;
    float value;
};

// One bad input sample in the middle of a block of noise.
float oneNaNSample(std::mt19937& generator)
{
    static int count = 0;
    return ++count % 300 == 0 ? notANumber : noiseSample(generator);
}

float oneInfiniteSample(std::mt19937& generator)
{
    static int count = 0;
    return ++count % 300 == 0 ? infinity : noiseSample(generator);
}

void PrintTo(const BadBlock& bad, std::ostream* stream)
{
    *stream << bad.name;
}

class AfterABadBlock : public ::testing::TestWithParam<BadBlock>
{
};

// Four blocks of clean sound, then the bad block with its setting held for that block only.
void playABadBlock(Session& session, const BadBlock& bad)
{
    session.plugin.start(sampleRate, blockSize);
    ASSERT_TRUE(allFinite(session.play(4, noiseSample)));

    const float kept = bad.parameter >= 0 ? session.plugin.getParameter(bad.parameter) : 0.0f;
    if (bad.parameter >= 0)
        session.plugin.setParameter(bad.parameter, bad.value);
    session.play(1, bad.sampleAt);
    if (bad.parameter >= 0)
        session.plugin.setParameter(bad.parameter, kept);
}

TEST_P(AfterABadBlock, AResumeGivesFiniteSoundAgain)
{
    Session session;
    playABadBlock(session, GetParam());
    session.suspendAndResume();
    // Two seconds: long enough for both echoes of the defaults to come round several times.
    EXPECT_TRUE(allFinite(session.play(180, noiseSample)));
}

// Without a resume, as in a song that plays on: what enters a line or a tone filter is always a number, so
// the bad block's echoes are clean.
TEST_P(AfterABadBlock, TheNextBlocksAreFiniteWithoutAResume)
{
    Session session;
    playABadBlock(session, GetParam());
    EXPECT_TRUE(allFinite(session.play(180, noiseSample)));
}

INSTANTIATE_TEST_SUITE_P(Cases, AfterABadBlock,
                         ::testing::Values(BadBlock{"NaNInput", oneNaNSample, -1, 0.0f},
                                           BadBlock{"InfiniteInput", oneInfiniteSample, -1, 0.0f},
                                           BadBlock{"NaNTone", noiseSample, lfilterIndex, notANumber},
                                           BadBlock{"NaNFeedback", noiseSample, lfeedbackIndex, notANumber},
                                           BadBlock{"InfiniteWidth", noiseSample, delaystereoIndex,
                                                    infinity}),
                         [](const ::testing::TestParamInfo<BadBlock>& testInfo)
                         { return testInfo.param.name; });

// One bad sample from an upstream plug-in, in a song that plays on: with the left channel's feedback at 0.3,
// its echoes would come round again and again, but what enters a line or a tone filter is always a number,
// so the sound is clean from the next block on, without a resume.
TEST(OneBadSample, SpoilsOnlyItsOwnBlock)
{
    for (const float bad : {notANumber, infinity, -infinity})
        for (const int channel : {0, 1})
        {
            SCOPED_TRACE(::testing::Message() << bad << " on channel " << channel);
            Session session;
            session.plugin.start(sampleRate, blockSize);
            session.plugin.setParameter(lfeedbackIndex, 0.3f);
            session.plugin.setParameter(rfeedbackIndex, 0.0f);
            session.play(4, noiseSample);
            session.play(1, noiseSample, {channel, 300, bad});
            // Three seconds: the echoes of both half-second delays come round six times.
            const auto after = session.play(260, noiseSample);
            // play() gives each block's left samples, then its right ones.
            const auto firstBad =
                static_cast<size_t>(std::find_if(after.begin(), after.end(),
                                                 [](float sample) { return !std::isfinite(sample); }) -
                                    after.begin());
            EXPECT_EQ(firstBad, after.size())
                << "channel " << firstBad / blockSize % 2 << ", frame "
                << firstBad / (2 * blockSize) * blockSize + firstBad % blockSize << " after the bad block";
        }
}

// With the shortest delay and the tone closed after sound has passed, silence must stay silent (half
// feedback) or at least stop growing (full feedback, which holds what the line already has).
TEST(ClosedTone, LeavesNoStandingOffset)
{
    for (const float feedback : {0.5f, 1.0f})
    {
        SCOPED_TRACE(feedback);
        Session session;
        session.plugin.start(sampleRate, blockSize);
        session.plugin.setParameter(ldelayIndex, 0.0f);
        session.plugin.setParameter(rdelayIndex, 0.0f);
        session.plugin.setParameter(lfeedbackIndex, feedback);
        session.play(8, noiseSample);
        session.plugin.setParameter(lfilterIndex, 1.0f);
        session.plugin.setParameter(rfilterIndex, 1.0f);

        const auto loudest = [](const std::vector<float>& samples)
        {
            float peak = 0.0f;
            for (const float sample : samples)
                peak = std::max(peak, std::abs(sample));
            return peak;
        };
        const float settling = loudest(session.play(2, silentSample));
        session.play(90, silentSample);
        const float oneSecondLater = loudest(session.play(2, silentSample));
        if (feedback < 1.0f)
            EXPECT_EQ(oneSecondLater, 0.0f);
        else
            EXPECT_LE(oneSecondLater, settling);
    }
}
} // namespace

// A block of huge but finite samples leaves a tone memory that is finite too. Carried through a resume into
// the shortest delay with strong feedback and a dark tone, whose memory fades slowly, it would add itself up
// to infinity within a few samples of clean sound.
TEST(AfterAHugeBlock, AResumeGivesFiniteSoundAgain)
{
    using Signal = float (*)(std::mt19937&);
    const Signal hugeSignals[] = {[](std::mt19937&) { return 1e30f; }, [](std::mt19937&) { return -1e37f; },
                                  [](std::mt19937&) { return 1.5e38f; },
                                  [](std::mt19937&) { return -2e38f; }};
    for (const Signal huge : hugeSignals)
        for (const float feedback : {0.8f, 1.0f})
        {
            Session session;
            session.plugin.start(sampleRate, blockSize);
            session.plugin.setParameter(ldelayIndex, 0.0f);
            session.plugin.setParameter(lfeedbackIndex, feedback);
            session.plugin.setParameter(lfilterIndex, 0.9f);
            session.play(1, huge);
            session.suspendAndResume();
            std::mt19937 probe;
            EXPECT_TRUE(allFinite(session.play(90, noiseSample)))
                << "after a block of " << huge(probe) << ", feedback " << feedback;
        }
}
