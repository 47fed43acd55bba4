#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EchoKernels.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include <algorithm>
#include <array>

namespace echo
{
// One chunk's settings, read once at the chunk's start.
struct Settings
{
    bool enabled;
    double wet, gain, width;
    double leftFeedback, rightFeedback, leftPan, rightPan;
    int leftLength, rightLength;
};

// What the echo flow carries from block to block, as the block loop's register-friendly views.
struct Parts
{
    DelayLine::Cursor& leftLine;
    DelayLine::Cursor& rightLine;
    OnePoleLowpass::Kernel& leftTone;
    OnePoleLowpass::Kernel& rightTone;
    PeakMeter::Follower& leftPeak;
    PeakMeter::Follower& rightPeak;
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
    template <typename ReadSettings>
    void process(float* left, float* right, int numSamples, const Parts& parts,
                 ReadSettings&& readSettings) noexcept
    {
        const Kernels& set = kernels();
        for (int spanStart = 0; spanStart < numSamples; spanStart += toneSpanLength)
        {
            const int spanEnd = std::min(numSamples, spanStart + toneSpanLength);
            // The tone arrays hold this span's filter outputs from toneStart on, computed with toneWidth
            // from the filters' memory at toneStart; a bypassed chunk or a new width makes them stale.
            bool tonesFresh = false;
            double toneWidth = 0.0;
            int toneStart = spanStart;
            for (int start = spanStart; start < spanEnd; start += chunkLength)
            {
                const int count = std::min(chunkLength, spanEnd - start);
                const Settings settings = readSettings();
                float* chunkLeft = left + start;
                float* chunkRight = right != nullptr ? right + start : chunkLeft;
                if (!settings.enabled)
                {
                    feedMeter(set, parts.leftPeak, chunkLeft, count);
                    feedMeter(set, parts.rightPeak, chunkRight, count);
                    tonesFresh = false;
                    continue;
                }
                if (!tonesFresh || !(settings.width == toneWidth))
                {
                    set.tone({chunkLeft, chunkRight, spanEnd - start, static_cast<float>(settings.width),
                              parts.leftTone, parts.rightTone, leftFirst.data(), leftSecond.data(),
                              rightFirst.data(), rightSecond.data(), toneScratch.data()});
                    tonesFresh = true;
                    toneWidth = settings.width;
                    toneStart = start;
                }
                const Tones tones{
                    leftFirst.data() + (start - toneStart), leftSecond.data() + (start - toneStart),
                    rightFirst.data() + (start - toneStart), rightSecond.data() + (start - toneStart)};
                processChunk(set, chunkLeft, right != nullptr ? chunkRight : nullptr, count, settings, tones,
                             parts);
                parts.leftTone.state = tones.leftSecond[count - 1];
                parts.rightTone.state = tones.rightSecond[count - 1];
            }
        }
    }

private:
    struct Tones
    {
        const float* leftFirst;
        const float* leftSecond;
        const float* rightFirst;
        const float* rightSecond;
    };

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

    void processChunk(const Kernels& set, float* left, float* right, int count, const Settings& settings,
                      const Tones& tones, const Parts& parts) noexcept
    {
        // A stretch's reads are all made before its writes: the left line is read once more than it is
        // written (after its write, for the right line's share), so its cycle must be longer than the
        // stretch, the right one at least as long.
        const int longestStretch = std::min(settings.leftLength - 1, settings.rightLength);
        if (longestStretch < vectorLanes)
        {
            processSamples(left, right, count, settings, tones, parts);
            return;
        }
        for (int done = 0; done < count;)
        {
            const int stretch = std::min(count - done, longestStretch);
            processStretch(set, left + done, right != nullptr ? right + done : nullptr, stretch, settings,
                           {tones.leftFirst + done, tones.leftSecond + done, tones.rightFirst + done,
                            tones.rightSecond + done},
                           parts);
            done += stretch;
        }
    }

    void processStretch(const Kernels& set, float* left, float* right, int count, const Settings& settings,
                        const Tones& tones, const Parts& parts) noexcept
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
        float* const outRight = right != nullptr ? right : unusedRight.data();
        set.echo({count, settings.wet, settings.gain, settings.leftFeedback, settings.rightFeedback,
                  settings.leftPan, settings.rightPan, left, right != nullptr ? right : left, leftSamples,
                  rightSamples, tones.leftFirst, tones.leftSecond, tones.rightFirst, tones.rightSecond, left,
                  outRight, leftSamples, rightSamples});
        if (leftInPlace != nullptr)
            parts.leftLine.skip(count, settings.leftLength);
        else
            parts.leftLine.writeRun(delayedLeft.data(), count, settings.leftLength);
        if (rightInPlace != nullptr)
            parts.rightLine.skip(count, settings.rightLength);
        else
            parts.rightLine.writeRun(delayedRight.data(), count, settings.rightLength);

        feedMeter(set, parts.leftPeak, left, count);
        feedMeter(set, parts.rightPeak, right != nullptr ? right : left, count);
    }

    // Delays too short for a vector stretch: the flow one sample at a time, each line read right where the
    // flow reads it.
    static void processSamples(float* left, float* right, int count, const Settings& settings,
                               const Tones& tones, const Parts& parts) noexcept
    {
        const double dry = 1.0 - settings.wet;
        const double leftKeep = 1.0 - settings.leftPan;
        const double rightKeep = 1.0 - settings.rightPan;
        for (int i = 0; i < count; ++i)
        {
            const float inL = left[i];
            const float inR = right != nullptr ? right[i] : inL;
            const double delayedL = parts.leftLine.read();
            const double delayedR = parts.rightLine.read();
            const auto outL = static_cast<float>((delayedL * settings.wet + dry * inL) * settings.gain);
            const auto outR = static_cast<float>((delayedR * settings.wet + dry * inR) * settings.gain);
            parts.leftPeak.process(outL);
            parts.rightPeak.process(right != nullptr ? outR : outL);
            left[i] = outL;
            if (right != nullptr)
                right[i] = outR;

            const double a =
                (static_cast<double>(tones.leftFirst[i]) + delayedL) * settings.leftFeedback * leftKeep;
            const double b =
                (static_cast<double>(tones.rightFirst[i]) + delayedR) * settings.rightFeedback * rightKeep;
            parts.leftLine.write(static_cast<float>(b + a), settings.leftLength);
            const double c = (static_cast<double>(tones.leftSecond[i]) + parts.leftLine.read()) *
                             settings.leftFeedback * settings.leftPan;
            const double d = (static_cast<double>(tones.rightSecond[i]) + delayedR) * settings.rightFeedback *
                             settings.rightPan;
            parts.rightLine.write(static_cast<float>(d + c), settings.rightLength);
        }
    }

    static constexpr int chunkPadded = paddedLength(chunkLength + 1);
    using ChunkBuffer = std::array<float, chunkPadded>;
    using ToneBuffer = std::array<float, toneSpanLength + std::max(chunkPadded, tonePadding)>;

    // Scratch for one span and one stretch (a single channel's right result goes nowhere); zeroed once so
    // that padding lanes hold numbers.
    ToneBuffer leftFirst{}, leftSecond{}, rightFirst{}, rightSecond{};
    std::array<float, toneScratchLength> toneScratch{};
    ChunkBuffer delayedLeft{}, delayedRight{}, unusedRight{};
};
} // namespace echo
