/*
 * Checks the audio building blocks one by one: the delay line, the one-pole lowpass, the peak
 * meter and the mid/side conversion. Delay tests write a numbered ramp of samples, so a value read
 * back tells which step wrote it and therefore where the position stands. Fixtures bring a delay
 * line or a meter into a known state, and parameter tables run one test body over ordinary and
 * extreme inputs. A replaced array allocator, armed through a shared flag just before a resize,
 * simulates running out of memory. Compile-time checks cover copying and exceptions before
 * anything runs.
 */
#include "dsp/DelayLine.h"
#include "dsp/EchoStep.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <new>
#include <ostream>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Lets a test make the delay storage allocation fail, as it would when the host runs out of memory.
bool refuseNextAllocation = false;
} // namespace

// Replaces the non-throwing array allocation for the whole test program, so it affects just the
// code that allocates with new (std::nothrow) T[]. The flag is a plain bool, so it must be set on
// the thread that makes the allocation.
void* operator new[](std::size_t byteCount, const std::nothrow_t&) noexcept
{
    if (refuseNextAllocation)
    {
        // Disarming before the return makes the refusal one-shot: a later allocation, including
        // one by the test framework, goes through as usual.
        refuseNextAllocation = false;
        return nullptr;
    }
    try
    {
        // Forwarding to the ordinary array new keeps the memory compatible with the ordinary array
        // delete. Since this function is noexcept, an exception leaving it would end the program,
        // so a bad_alloc has to become a null pointer here.
        return ::operator new[](byteCount);
    }
    catch (...)
    {
        return nullptr;
    }
}

namespace
{
// The primitives live by value inside the processor and run on the audio thread.
static_assert(!std::is_copy_constructible_v<DelayLine> && !std::is_copy_assignable_v<DelayLine>);
static_assert(!std::is_copy_constructible_v<OnePoleLowpass> && !std::is_copy_assignable_v<OnePoleLowpass>);
static_assert(!std::is_copy_constructible_v<PeakMeter> && !std::is_copy_assignable_v<PeakMeter>);
static_assert(!std::is_copy_constructible_v<echo::SampleWidth> &&
              !std::is_copy_assignable_v<echo::SampleWidth>);
// The operand of noexcept is never evaluated, so declval needs no real object. For resize this
// means that a failed allocation has to be reported through the return value, not by throwing.
static_assert(noexcept(std::declval<DelayLine&>().resize(1)));
static_assert(noexcept(std::declval<DelayLine&>().clear()));
static_assert(noexcept(std::declval<DelayLine&>().read()));
static_assert(noexcept(std::declval<DelayLine&>().write(0, 1)));
static_assert(noexcept(std::declval<OnePoleLowpass&>().setCutoff(1, 1)));
static_assert(noexcept(std::declval<OnePoleLowpass&>().process(0)));
static_assert(noexcept(std::declval<PeakMeter&>().process(0)));
static_assert(noexcept(std::declval<PeakMeter&>().getPeak()));

// Distinct, exactly representable and never 0, so a silent cell cannot pass for a written one.
float sampleFor(int step)
{
    // A float holds whole numbers exactly up to 16777216. The longest run below takes 4 * 44100 =
    // 176400 steps, so neighbouring steps never round to the same value.
    return static_cast<float>(step + 1);
}

struct CycleCase
{
    int size;
    int length;
    int delay; // steps from a write to the read-before-write that returns it
};

// Found by the test framework when it prints the parameter of a failing case; without it the
// report would show raw bytes.
std::ostream& operator<<(std::ostream& out, const CycleCase& cycle)
{
    return out << "size " << cycle.size << ", length " << cycle.length;
}

class DelayLineCycle : public ::testing::TestWithParam<CycleCase>
{
};

TEST_P(DelayLineCycle, ReadsReturnSamplesOneCycleLate)
{
    const CycleCase cycle = GetParam();
    DelayLine line;
    ASSERT_TRUE(line.resize(cycle.size));

    constexpr int cycleCount = 3;
    // Three full cycles plus one buffer size, so even a short cycle makes more writes than the
    // buffer has cells. Size 8 with delay 2 gives 3 * 2 + 8 = 14 steps.
    const int stepCount = cycleCount * cycle.delay + cycle.size;
    for (int step = 0; step < stepCount; ++step)
    {
        // With delay 2, the reads before writes 0 and 1 find untouched cells and give 0, and the
        // read before write 2 gives the sample of step 0, which is 1.
        const float expectedBefore = step >= cycle.delay ? sampleFor(step - cycle.delay) : 0.0f;
        ASSERT_EQ(line.read(), expectedBefore) << "before write " << step;

        line.write(sampleFor(step), cycle.length);

        // A write moves the position on, so the next read already shows what write step + 1 will
        // replace. With delay 2, the read after write 1 gives the sample of step 0. With delay 1
        // the position stays on the same cell, and the sample just written comes back.
        const int afterStep = step - cycle.delay + 1;
        const float expectedAfter = afterStep >= 0 ? sampleFor(afterStep) : 0.0f;
        ASSERT_EQ(line.read(), expectedAfter) << "after write " << step;
    }
}

// Lengths below 1 behave as a one-sample cycle.
INSTANTIATE_TEST_SUITE_P(Lengths, DelayLineCycle,
                         ::testing::Values(CycleCase{44100, 22050, 22050}, CycleCase{44100, 44100, 44100},
                                           CycleCase{8, 2, 2}, CycleCase{8, 1, 1}, CycleCase{8, 0, 1},
                                           CycleCase{8, -1, 1}, CycleCase{8, INT_MIN, 1}));

TEST(DelayLine, ShorterLengthWrapsAtNextWriteAndLongerRunsOn)
{
    constexpr int size = 8;
    constexpr int shortLength = 3;
    constexpr int positionPastShortLength = 5;
    DelayLine line;
    ASSERT_TRUE(line.resize(size));

    int step = 0;
    for (; step < positionPastShortLength; ++step)
        line.write(sampleFor(step), size);

    // The write still lands at the position past the short length, then the cycle restarts at 0.
    line.write(sampleFor(step), shortLength);
    ++step;
    const int firstNewStep = step;

    // Cells 0 to 5 hold 1 to 6 from the first six writes, and cells 6 and 7 were never reached.
    // The ninth read is back at cell 0, which by then holds 7 from step 6, the first write of this
    // loop.
    const std::vector<float> expected{sampleFor(0), sampleFor(1), sampleFor(2),
                                      sampleFor(3), sampleFor(4), sampleFor(5),
                                      0.0f,         0.0f,         sampleFor(firstNewStep)};
    for (std::size_t i = 0; i < expected.size(); ++i, ++step)
    {
        EXPECT_EQ(line.read(), expected[i]) << "cell " << i;
        line.write(sampleFor(step), size);
    }
}

// Shared by lines that never had storage, failed to get it or gave it up. Writes must be dropped
// without touching memory, whether the length is 1 or 0, and clear must cope with having nothing
// to zero.
void expectNoStorage(DelayLine& line)
{
    EXPECT_EQ(line.getSize(), 0);
    EXPECT_EQ(line.read(), 0.0f);
    line.write(1.0f, 1);
    line.write(1.0f, 0);
    line.clear();
    EXPECT_EQ(line.read(), 0.0f);
}

TEST(DelayLine, NewLineHasNoStorage)
{
    DelayLine line;
    expectNoStorage(line);
}

TEST(DelayLine, FailedResizeOfNewLineLeavesItWithoutStorage)
{
    DelayLine line;
    EXPECT_FALSE(line.resize(-1));
    // Armed after the negative resize, directly before the call that is meant to use it up. A size
    // of 16 is otherwise valid, so the refusal is what makes it fail.
    refuseNextAllocation = true;
    EXPECT_FALSE(line.resize(16));
    expectNoStorage(line);
}

// Kept outside the fixture because the parameter lists below need it, and they cannot reach a
// protected member.
constexpr int usedLineSize = 8;

// A line that has played for a while: every cell holds a sample and the position is mid-buffer.
class UsedDelayLine : public ::testing::Test
{
protected:
    static constexpr int size = usedLineSize;
    // Eleven writes into eight cells: the last three overwrite cells 0 to 2 with 9, 10 and 11,
    // cells 3 to 7 keep 4 to 8, and the position stops at cell 3.
    static constexpr int writtenCount = size + 3;

    void SetUp() override
    {
        ASSERT_TRUE(line.resize(size));
        for (int step = 0; step < writtenCount; ++step)
            line.write(sampleFor(step), size);
    }

    // Proves that contents and position both survived. Step 11 must read the sample of step 3,
    // which is 4, and so on up to step 18 reading 11; a moved position or a zeroed cell breaks the
    // sequence.
    void expectOldCycleContinues()
    {
        EXPECT_EQ(line.getSize(), size);
        for (int step = writtenCount; step < writtenCount + size; ++step)
        {
            EXPECT_EQ(line.read(), sampleFor(step - size)) << "step " << step;
            line.write(sampleFor(step), size);
        }
    }

    // Zeroed everywhere and restarted at the first cell.
    void expectFreshCycle()
    {
        // Taken from the line itself, so the same check works after a clear and after a resize to
        // another size.
        const int length = line.getSize();
        for (int step = 0; step < length; ++step)
        {
            EXPECT_EQ(line.read(), 0.0f) << "cell " << step;
            line.write(sampleFor(step), length);
        }
        // A full cycle brings the position back to where it started; a one-sample write is read back
        // immediately only if that was the first cell.
        line.write(sampleFor(length), 1);
        // With size 8 the value is 9. Had the cycle begun at cell 3, the write would land there
        // and the position would wrap to cell 0, which holds 6 from step 5.
        EXPECT_EQ(line.read(), sampleFor(length));
    }

    DelayLine line;
};

TEST_F(UsedDelayLine, ClearSilencesAndRestarts)
{
    line.clear();
    EXPECT_EQ(line.getSize(), size);
    expectFreshCycle();
}

TEST_F(UsedDelayLine, ResizeToZeroReleasesStorage)
{
    // Zero is a valid request and reports success, unlike a negative count.
    EXPECT_TRUE(line.resize(0));
    expectNoStorage(line);
}

// The base fixture is already a Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ResizedDelayLine : public UsedDelayLine, public ::testing::WithParamInterface<int>
{
};

TEST_P(ResizedDelayLine, ResizeSilencesAndRestarts)
{
    const int newSize = GetParam();
    EXPECT_TRUE(line.resize(newSize));
    EXPECT_EQ(line.getSize(), newSize);
    expectFreshCycle();
}

// Includes the current size: resizing to it still replaces the storage and restarts.
INSTANTIATE_TEST_SUITE_P(Sizes, ResizedDelayLine, ::testing::Values(1, 3, usedLineSize, 16));

struct FailedResizeCase
{
    // Becomes part of the generated test name, so it may hold only letters, digits and underscores
    // and must be unique in the list.
    const char* name;
    int count;
    bool refuseAllocation;
};

std::ostream& operator<<(std::ostream& out, const FailedResizeCase& failure)
{
    return out << failure.name;
}

class FailedResize : public UsedDelayLine, public ::testing::WithParamInterface<FailedResizeCase>
{
};

TEST_P(FailedResize, KeepsOldStorageAndPosition)
{
    refuseNextAllocation = GetParam().refuseAllocation;
    EXPECT_FALSE(line.resize(GetParam().count));
    // A resize that gives up before allocating leaves the flag set. Clearing it here keeps the
    // refusal from hitting an unrelated allocation later.
    refuseNextAllocation = false;
    expectOldCycleContinues();
}

// With 4-byte samples, 2^30 of them take 2^32 bytes, one more than a 32-bit byte count can hold,
// though the count itself still fits an int.
constexpr int firstCountBeyond32BitBytes = 1 << 30;

// Only the last case refuses the allocation, and its size of 16 is valid by itself. In the others
// the allocator is left alone, so on a host able to supply 4 GiB the third case passes only if
// resize rejects the count itself.
INSTANTIATE_TEST_SUITE_P(Counts, FailedResize,
                         ::testing::Values(FailedResizeCase{"MinusOne", -1, false},
                                           FailedResizeCase{"MostNegative", INT_MIN, false},
                                           FailedResizeCase{"BytesBeyond32Bits", firstCountBeyond32BitBytes,
                                                            false},
                                           FailedResizeCase{"Largest", INT_MAX, false},
                                           FailedResizeCase{"OutOfMemory", 2 * usedLineSize, true}),
                         [](const ::testing::TestParamInfo<FailedResizeCase>& testInfo)
                         { return testInfo.param.name; });

constexpr float defaultCutoffHz = 1800.0f;
constexpr float referenceRateHz = 44100.0f;
constexpr double filterTolerance = 1e-6;

TEST(OnePoleLowpass, DefaultToneStepResponse)
{
    OnePoleLowpass filter;
    filter.setCutoff(defaultCutoffHz, referenceRateHz);
    // The pole is exp(-2 * pi * cutoff / rate): 2 * pi * 1800 / 44100 is about 0.256457, and
    // exp(-0.256457) is about 0.773789.
    EXPECT_NEAR(filter.getPole(), 0.773789, filterTolerance);

    // From rest, a constant input of 1 gives 1 - pole^n after n samples: 1 - 0.773789 = 0.226211,
    // then 1 - 0.598749 = 0.401251, then 1 - 0.463305 = 0.536695.
    for (const double expected : {0.226211, 0.401251, 0.536695})
        EXPECT_NEAR(filter.process(1.0f), expected, filterTolerance);
}

// A filter that cannot tell its cutoff from 0 Hz is closed: it neither takes in nor holds anything, so no
// DC is left standing in the echo path.
TEST(OnePoleLowpass, ClosedFilterPassesNothing)
{
    // At 1e-5 Hz the exact pole lies about 1.4e-9 below 1, far less than the float spacing there
    // of about 6e-8, so it rounds to 1 just as it does for 0 Hz.
    for (const float cutoff : {0.0f, 1.0e-5f})
    {
        OnePoleLowpass filter;
        filter.setCutoff(defaultCutoffHz, referenceRateHz);
        filter.process(1.0f);
        // Makes sure there is something in the memory before the filter closes; otherwise the
        // zeros below would not show that it was dropped.
        ASSERT_NE(filter.process(1.0f), 0.0f);

        filter.setCutoff(cutoff, referenceRateHz);
        EXPECT_EQ(filter.getPole(), 1.0f) << cutoff;
        for (const float x : {5.0f, -3.0f, 0.0f})
            EXPECT_EQ(filter.process(x), 0.0f) << cutoff;
    }
}

// The lowest cutoff whose pole is still below 1 keeps its memory, as every open filter does.
TEST(OnePoleLowpass, LowestOpenCutoffStillHolds)
{
    OnePoleLowpass filter;
    filter.setCutoff(defaultCutoffHz, referenceRateHz);
    const float remembered = filter.process(1.0f);
    // Here the pole lies about 1.4e-7 below 1, which is a little over two float steps, so it stays
    // distinct from 1. One silent sample then lowers the remembered 0.226211 by only about 3e-8,
    // well inside the tolerance.
    filter.setCutoff(1.0e-3f, referenceRateHz);
    ASSERT_LT(filter.getPole(), 1.0f);
    EXPECT_NEAR(filter.process(0.0f), remembered, 1.0e-6f);
}

// A non-finite input never reaches the memory, so the next sample starts from rest; a finite one, however
// loud, is remembered.
TEST(OnePoleLowpass, NonFiniteInputLeavesTheMemoryAtRest)
{
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), infinity, -infinity})
    {
        OnePoleLowpass filter;
        filter.setCutoff(defaultCutoffHz, referenceRateHz);
        filter.process(bad);
        EXPECT_EQ(filter.getState(), 0.0f) << bad;
        // This is the first step-response value from rest, so any trace of the bad input would
        // show up as a different number.
        EXPECT_NEAR(filter.process(1.0f), 0.226211, filterTolerance) << bad;
    }

    OnePoleLowpass finite;
    finite.setCutoff(defaultCutoffHz, referenceRateHz);
    const float large = finite.process(1.0e30f);
    EXPECT_TRUE(std::isfinite(large));
    EXPECT_EQ(finite.getState(), large);
}

TEST(OnePoleLowpass, MemoryLouderThanTheLimitReturnsToRest)
{
    constexpr float limit = 1.0e6f;
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float input : {1.0f, -1.0f, 4.0e6f, -1.0e30f, 3.0e38f, infinity, -infinity,
                              std::numeric_limits<float>::quiet_NaN()})
    {
        OnePoleLowpass filter;
        filter.setCutoff(defaultCutoffHz, referenceRateHz);
        const float memory = filter.process(input);
        filter.restIfLouderThan(limit);
        // The limit applies to the memory, not to the input: 4.0e6 leaves about 0.226211 * 4.0e6 =
        // 904844, which is kept, while -1.0e30 is reset. A NaN fails the comparison too, so 0 is
        // expected for it whatever process returned.
        EXPECT_EQ(filter.getState(), std::fabs(memory) <= limit ? memory : 0.0f) << input;
    }
}

// Without a cutoff the filter outputs 0 instead of letting the input through, so samples that
// arrive before setCutoff stay inaudible.
TEST(OnePoleLowpass, NeverSetFilterIsSilent)
{
    OnePoleLowpass filter;
    for (const float x : {1.0f, -1.0f, 1000.0f})
        EXPECT_EQ(filter.process(x), 0.0f);
}

// Used only as meter input. It could not stand among the expected peaks, since a NaN never
// compares equal to anything, itself included.
const float notANumber = std::numeric_limits<float>::quiet_NaN();

struct MeterCase
{
    const char* name;
    std::vector<float> input;
    std::vector<float> expectedPeaks; // after each sample
};

std::ostream& operator<<(std::ostream& out, const MeterCase& meterCase)
{
    return out << meterCase.name;
}

class PeakMeterWindow : public ::testing::TestWithParam<MeterCase>
{
protected:
    static constexpr int windowLength = 3;

    void SetUp() override { meter.setWindowLength(windowLength); }

    PeakMeter meter;
};

TEST_P(PeakMeterWindow, HoldsLargestMagnitudeUntilWindowEnds)
{
    const MeterCase& meterCase = GetParam();
    // Both lists are indexed together below, so a case with too few expected peaks has to stop
    // here, before the loop reads past the end.
    ASSERT_EQ(meterCase.input.size(), meterCase.expectedPeaks.size());
    for (std::size_t i = 0; i < meterCase.input.size(); ++i)
    {
        meter.process(meterCase.input[i]);
        EXPECT_EQ(meter.getPeak(), meterCase.expectedPeaks[i]) << "after sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PeakMeterWindow,
    ::testing::Values(MeterCase{"LastSampleOfWindowClears", {0.5f, -0.8f, 0.1f}, {0.5f, 0.8f, 0.0f}},
                      MeterCase{"NextWindowStartsFresh", {-0.8f, 0.1f, 0.1f, 0.3f}, {0.8f, 0.8f, 0.0f, 0.3f}},
                      MeterCase{"EqualMagnitudeKeepsPeak", {0.5f, -0.5f}, {0.5f, 0.5f}},
                      MeterCase{"NaNKeepsPeak", {0.5f, notANumber}, {0.5f, 0.5f}},
                      MeterCase{"NaNFirstKeepsZero", {notANumber, 0.25f}, {0.0f, 0.25f}}),
    [](const ::testing::TestParamInfo<MeterCase>& testInfo) { return testInfo.param.name; });

// As a TEST_F this runs once, outside the parameter list, so GetParam must not be called in it.
TEST_F(PeakMeterWindow, ResetRestartsWindow)
{
    meter.process(0.5f);
    meter.process(0.6f);
    meter.reset();
    EXPECT_EQ(meter.getPeak(), 0.0f);

    // Had the count survived, this sample would complete the window and read 0.
    meter.process(0.2f);
    EXPECT_EQ(meter.getPeak(), 0.2f);
}

TEST_F(PeakMeterWindow, NewLengthAppliesToWindowInProgress)
{
    meter.process(0.5f);
    meter.process(0.6f);
    // Two samples are already counted and stay counted. With length 4 the third sample leaves 0.6
    // standing and the fourth ends the window.
    meter.setWindowLength(windowLength + 1);
    EXPECT_EQ(meter.getPeak(), 0.6f);
    meter.process(0.1f);
    EXPECT_EQ(meter.getPeak(), 0.6f);
    meter.process(0.1f);
    EXPECT_EQ(meter.getPeak(), 0.0f);

    meter.process(0.5f);
    meter.process(0.6f);
    // Two counted samples already exceed the new length of 1, so the next sample has to end the
    // window. A meter waiting for the count to equal the length exactly would run past it.
    meter.setWindowLength(1);
    meter.process(0.1f);
    EXPECT_EQ(meter.getPeak(), 0.0f);
}

// Until a window length is set, samples leave the peak at 0.
TEST(PeakMeter, NewMeterReadsZeroUntilItHasAWindow)
{
    PeakMeter meter;
    EXPECT_EQ(meter.getPeak(), 0.0f);
    meter.process(0.9f);
    EXPECT_EQ(meter.getPeak(), 0.0f);
}

// The editor polls while the audio thread feeds; every value it sees must be one the meter really held.
TEST(PeakMeter, ReaderOnAnotherThreadSeesOnlyHeldValues)
{
    constexpr int windowLength = 4;
    constexpr int sampleCount = 200000;
    // As long as the window, so each pass repeats the same readings: 0.25, 0.5, 0.75, then 0 when
    // 0.1 completes the window. A reading of 0.1 or -0.5 would therefore be wrong.
    const std::vector<float> pattern{0.25f, -0.5f, 0.75f, 0.1f};

    PeakMeter meter;
    meter.setWindowLength(windowLength);
    std::atomic<bool> feeding{true};
    std::atomic<int> unexpectedCount{0};

    // Started only after the window length is set, so getPeak and process are the only meter calls
    // that overlap. The reader just counts mismatches, and the main thread asserts on the total.
    std::thread reader(
        [&]
        {
            while (feeding.load())
            {
                const float peak = meter.getPeak();
                if (peak != 0.0f && peak != 0.25f && peak != 0.5f && peak != 0.75f)
                    ++unexpectedCount;
            }
        });
    for (int i = 0; i < sampleCount; ++i)
        meter.process(pattern[static_cast<std::size_t>(i) % pattern.size()]);
    feeding.store(false);
    // The flag must be cleared first or the reader would never finish. Joining before the check
    // makes the count final, and destroying a thread that is still joinable would end the program.
    reader.join();

    EXPECT_EQ(unexpectedCount.load(), 0);
}

struct StereoSample
{
    float left;
    float right;
};

std::ostream& operator<<(std::ostream& out, StereoSample sample)
{
    return out << "(" << sample.left << ", " << sample.right << ")";
}

class MidSideWidth : public ::testing::TestWithParam<StereoSample>
{
protected:
    // The processor scales the side signal by the width and keeps it as a float.
    static std::pair<float, float> applyWidth(StereoSample in, float width)
    {
        const float mid = echo::SampleWidth::toMid(in.left, in.right);
        // The width multiplies the side before the rounding to float, so the stored side carries
        // the rounding that the full-width test has to tolerate.
        const float side = static_cast<float>(echo::SampleWidth::toSide(in.left, in.right) * width);
        return {echo::SampleWidth::toLeft(mid, side), echo::SampleWidth::toRight(mid, side)};
    }
};

// Exact up to the rounding of mid and side, which is relative to the louder channel.
TEST_P(MidSideWidth, FullWidthGivesInputBack)
{
    const StereoSample in = GetParam();
    // Scaled by the louder channel because both channels pass through the same mid and side. For
    // 0.001 and -0.9 the allowance is about 1.1e-7 on each, even on the quiet one.
    const double tolerance =
        std::numeric_limits<float>::epsilon() * std::max(std::fabs(in.left), std::fabs(in.right));
    const auto [left, right] = applyWidth(in, 1.0f);
    EXPECT_NEAR(left, in.left, tolerance);
    EXPECT_NEAR(right, in.right, tolerance);
}

TEST_P(MidSideWidth, ZeroWidthGivesMonoAverage)
{
    const StereoSample in = GetParam();
    // Summed as double, so the sum cannot leave float range before it is halved. With no side
    // signal, both outputs must equal this average.
    const float average = static_cast<float>((static_cast<double>(in.left) + in.right) / 2.0);
    const auto [left, right] = applyWidth(in, 0.0f);
    EXPECT_FLOAT_EQ(left, average);
    EXPECT_FLOAT_EQ(right, average);
}

// The largest float gives a mid and a side whose sum is beyond float range before it is halved.
INSTANTIATE_TEST_SUITE_P(Samples, MidSideWidth,
                         ::testing::Values(StereoSample{0.5f, -0.25f}, StereoSample{1.0f, 1.0f},
                                           StereoSample{-1.0f, 1.0f}, StereoSample{0.3f, 0.7f},
                                           StereoSample{1e-3f, -0.9f}, StereoSample{FLT_MAX, 0.0f}));

} // namespace
