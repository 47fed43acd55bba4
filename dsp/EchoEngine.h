#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EchoKernels.h"
#include "dsp/EchoStep.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include <algorithm>
#include <array>

namespace echo
{
// What the echo flow carries from block to block, as the block loop's views of the primitives: plain
// values the compiler keeps in registers rather than reloading them after every store to a sample buffer.
// store() hands them back.
class Parts
{
public:
    Parts(DelayLine& leftDelayLine, DelayLine& rightDelayLine, OnePoleLowpass& leftFilter,
          OnePoleLowpass& rightFilter, PeakMeter& leftMeter, PeakMeter& rightMeter) noexcept
        : leftLine(leftDelayLine.cursor()), rightLine(rightDelayLine.cursor()), leftTone(leftFilter.kernel()),
          rightTone(rightFilter.kernel()), leftPeak(leftMeter.follower()),
          rightPeak(rightMeter.follower()), lines{&leftDelayLine, &rightDelayLine},
          filters{&leftFilter, &rightFilter}, meters{&leftMeter, &rightMeter}
    {
    }

    void store() noexcept
    {
        lines[0]->store(leftLine);
        lines[1]->store(rightLine);
        filters[0]->store(leftTone);
        filters[1]->store(rightTone);
        meters[0]->store(leftPeak);
        meters[1]->store(rightPeak);
    }

    DelayLine::Cursor leftLine, rightLine;
    OnePoleLowpass::Kernel leftTone, rightTone;
    PeakMeter::Follower leftPeak, rightPeak;

private:
    DelayLine* lines[2];
    OnePoleLowpass* filters[2];
    PeakMeter* meters[2];
};

// The echo flow of a block, computed in stretches: the width stage and the tone filters first, for up to
// toneSpanLength samples at once (their input does not depend on the lines), then the line reads, the
// output mix and the line writes a stretch at a time wherever no read of a stretch sees a write of the same
// stretch. Every sample gets the float and double operations of the per-sample flow, in its order.
class Engine
{
public:
    // Settings are read once per chunk of this many samples, so a change made during a block lands within
    // that many samples.
    static constexpr int chunkLength = 32;

    // right is null for a single channel, which then feeds both paths; its result is what both meters see.
    // Settings are read at every chunk; consecutive chunks with the same settings are processed as one
    // range, so the line work runs in stretches as long as the delays and the span allow.
    template <typename ReadSettings>
    void process(float* left, float* right, int numSamples, Parts& parts,
                 ReadSettings&& readSettings) noexcept
    {
        const Kernels& set = kernels();
        for (int spanStart = 0; spanStart < numSamples; spanStart += toneSpanLength)
        {
            const int spanEnd = std::min(numSamples, spanStart + toneSpanLength);
            Span span{left, right, spanStart, spanEnd};
            Settings pending = readSettings();
            int pendingStart = spanStart;
            for (int start = spanStart + chunkLength; start < spanEnd; start += chunkLength)
            {
                const Settings settings = readSettings();
                if (settings == pending)
                    continue;
                processRange(set, span, pendingStart, start, pending, parts);
                pending = settings;
                pendingStart = start;
            }
            processRange(set, span, pendingStart, spanEnd, pending, parts);
        }
    }

private:
    // One span of the block and what its tone arrays hold: the filter outputs from toneStart on, computed
    // with toneWidth from the filters' memory at toneStart. A bypassed range or a new width makes them stale.
    struct Span
    {
        float* left;
        float* right;
        int start, end;
        bool tonesFresh = false;
        double toneWidth = 0.0;
        int toneStart = 0;
    };

    void processRange(const Kernels& set, Span& span, int start, int end, const Settings& settings,
                      Parts& parts) noexcept
    {
        const int count = end - start;
        float* rangeLeft = span.left + start;
        float* rangeRight = span.right != nullptr ? span.right + start : rangeLeft;
        if (!settings.enabled)
        {
            feedMeter(set, parts.leftPeak, rangeLeft, count);
            feedMeter(set, parts.rightPeak, rangeRight, count);
            span.tonesFresh = false;
            return;
        }
        if (!span.tonesFresh || !(settings.width == span.toneWidth))
        {
            ToneRun run;
            run.left = rangeLeft;
            run.right = rangeRight;
            run.count = span.end - start;
            run.width = static_cast<float>(settings.width);
            run.leftTone = parts.leftTone;
            run.rightTone = parts.rightTone;
            run.leftFirst = leftFirst.data();
            run.leftSecond = leftSecond.data();
            run.rightFirst = rightFirst.data();
            run.rightSecond = rightSecond.data();
            run.scratch = toneScratch.data();
            set.tone(run);
            span.tonesFresh = true;
            span.toneWidth = settings.width;
            span.toneStart = start;
        }
        const int offset = start - span.toneStart;
        const Tones tones{leftFirst.data() + offset, leftSecond.data() + offset, rightFirst.data() + offset,
                          rightSecond.data() + offset};
        processStretches(set, rangeLeft, span.right != nullptr ? rangeRight : nullptr, count, settings, tones,
                         parts);
        parts.leftTone.state = tones.leftSecond[count - 1];
        parts.rightTone.state = tones.rightSecond[count - 1];
    }

    struct Tones
    {
        const float* leftFirst;
        const float* leftSecond;
        const float* rightFirst;
        const float* rightSecond;
    };

    static void feedMeter(const Kernels& set, PeakMeter::Follower& meter, const float* samples, int count,
                          float loudestOfAll) noexcept
    {
        if (count <= meter.samplesToWindowEnd())
        {
            meter.processRun(loudestOfAll, count);
            return;
        }
        feedMeter(set, meter, samples, count);
    }

    static void feedMeter(const Kernels& set, PeakMeter::Follower& meter, const float* samples,
                          int count) noexcept
    {
        while (count > 0)
        {
            const int run = std::min(count, meter.samplesToWindowEnd());
            meter.processRun(set.loudest(samples, run), run);
            samples += run;
            count -= run;
        }
    }

    void processStretches(const Kernels& set, float* left, float* right, int count, const Settings& settings,
                          const Tones& tones, Parts& parts) noexcept
    {
        // A stretch's reads are all made before its writes: the left line is read once more than it is
        // written (after its write, for the right line's share), so its cycle must be longer than the
        // stretch, the right one at least as long.
        const int longestStretch = std::min(settings.leftLength - 1, settings.rightLength);
        const Mix mix(settings);
        if (longestStretch < vectorLanes)
        {
            processSamples(left, right, count, settings, mix, tones, parts);
            return;
        }
        for (int done = 0; done < count;)
        {
            const int stretch = std::min(count - done, longestStretch);
            processStretch(set, left + done, right != nullptr ? right + done : nullptr, stretch, settings,
                           mix,
                           {tones.leftFirst + done, tones.leftSecond + done, tones.rightFirst + done,
                            tones.rightSecond + done},
                           parts);
            done += stretch;
        }
    }

    void processStretch(const Kernels& set, float* left, float* right, int count, const Settings& settings,
                        const Mix& mix, const Tones& tones, Parts& parts) noexcept
    {
        // Where a line's samples for the stretch lie in one piece the kernel reads and writes them in place;
        // across the wrap they go through scratch arrays.
        float* const leftInPlace = parts.leftLine.contiguous(count + 1, settings.leftLength);
        float* const rightInPlace = parts.rightLine.contiguous(count, settings.rightLength);
        if (leftInPlace == nullptr)
            parts.leftLine.readRun(delayedLeft.data(), count + 1, settings.leftLength);
        if (rightInPlace == nullptr)
            parts.rightLine.readRun(delayedRight.data(), count, settings.rightLength);
        float* const leftSamples = leftInPlace != nullptr ? leftInPlace : delayedLeft.data();
        float* const rightSamples = rightInPlace != nullptr ? rightInPlace : delayedRight.data();
        EchoRun run;
        run.count = count;
        run.mix = mix;
        run.inLeft = left;
        run.inRight = right != nullptr ? right : left;
        run.delayedLeft = leftSamples;
        run.delayedRight = rightSamples;
        run.leftFirst = tones.leftFirst;
        run.leftSecond = tones.leftSecond;
        run.rightFirst = tones.rightFirst;
        run.rightSecond = tones.rightSecond;
        run.outLeft = left;
        run.outRight = right != nullptr ? right : unusedRight.data();
        run.writeLeft = leftSamples;
        run.writeRight = rightSamples;
        run.loudest = loudest;
        set.echo(run);
        if (leftInPlace != nullptr)
            parts.leftLine.skip(count, settings.leftLength);
        else
            parts.leftLine.writeRun(delayedLeft.data(), count, settings.leftLength);
        if (rightInPlace != nullptr)
            parts.rightLine.skip(count, settings.rightLength);
        else
            parts.rightLine.writeRun(delayedRight.data(), count, settings.rightLength);

        // A stretch within the meter's window feeds it the stretch's loudest sample in one step.
        feedMeter(set, parts.leftPeak, left, count, loudest[0]);
        feedMeter(set, parts.rightPeak, right != nullptr ? right : left, count,
                  right != nullptr ? loudest[1] : loudest[0]);
    }

    // Delays too short for a vector stretch: the flow one sample at a time, each line read right where the
    // flow reads it.
    static void processSamples(float* left, float* right, int count, const Settings& settings, const Mix& mix,
                               const Tones& tones, Parts& parts) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const float inL = left[i];
            const float inR = right != nullptr ? right[i] : inL;
            const double delayedL = parts.leftLine.read();
            const double delayedR = parts.rightLine.read();
            const float outL = SampleStep::output(mix, delayedL, inL);
            const float outR = SampleStep::output(mix, delayedR, inR);
            parts.leftPeak.process(outL);
            parts.rightPeak.process(right != nullptr ? outR : outL);
            left[i] = outL;
            if (right != nullptr)
                right[i] = outR;
            parts.leftLine.write(
                SampleStep::leftWrite(mix, tones.leftFirst[i], delayedL, tones.rightFirst[i], delayedR),
                settings.leftLength);
            parts.rightLine.write(SampleStep::rightWrite(mix, tones.leftSecond[i], parts.leftLine.read(),
                                                         tones.rightSecond[i], delayedR),
                                  settings.rightLength);
        }
    }

    using ToneBuffer = std::array<float, toneSpanLength + tonePadding>;

    // Scratch for one span and its stretches (a single channel's right result goes nowhere); zeroed once so
    // that padding lanes hold numbers.
    ToneBuffer leftFirst{}, leftSecond{}, rightFirst{}, rightSecond{};
    std::array<float, toneScratchLength> toneScratch{};
    ToneBuffer delayedLeft{}, delayedRight{}, unusedRight{};
    float loudest[2] = {};
};
} // namespace echo
