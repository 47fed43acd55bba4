#pragma once

#include "dsp/DelayLine.h"
#include "dsp/MidSideMatrix.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include "engine/Parameters.h"
#include <array>
#include <cmath>
#include <juce_audio_basics/juce_audio_basics.h>
#include <limits>

// The block flow as the straightforward per-sample loop the processor once ran: every parameter read
// where the flow uses it, each line read and written in the flow's order, one sample at a time. The block
// engine is held to its output. The lines and the filters take 0 in place of an infinite or NaN sample, so
// one bad sample or setting spoils only the samples it reaches directly, never the echoes after it.
class ReferenceFlow
{
public:
    ReferenceFlow()
    {
        leftLine.resize(referenceRate);
        rightLine.resize(referenceRate);
        for (size_t index = 0; index < parameters.size(); ++index)
            parameters[index] = tessary::parameterTable[index].defaultValue;
    }

    std::array<float, tessary::numParameters> parameters{};
    bool effectEnabled = true;

    void prepare(double sampleRate)
    {
        rate = static_cast<int>(sampleRate);
        leftMeter.reset();
        rightMeter.reset();
        leftMeter.setWindowLength(static_cast<int>(sampleRate / 20.0));
        rightMeter.setWindowLength(static_cast<int>(sampleRate / 20.0));
        if (leftLine.getSize() < rate)
        {
            leftLine.resize(rate);
            rightLine.resize(rate);
        }
        leftLine.clear();
        rightLine.clear();
        // Preparing keeps a tone memory of any sound (up to a million times full scale).
        leftFilter.restIfLouderThan(1.0e6f);
        rightFilter.restIfLouderThan(1.0e6f);
    }

    // right is null for a single channel, which then feeds both paths and both meters.
    void process(float* left, float* right, int numSamples)
    {
        const juce::ScopedNoDenormals noDenormals;
        for (auto [filter, amount] :
             {std::pair{&leftFilter, tessary::lfilterIndex}, std::pair{&rightFilter, tessary::rfilterIndex}})
        {
            const float open = 1.0f - parameters[amount];
            filter->setCutoff(open * open * 5000.0f, static_cast<float>(rate));
        }

        for (int i = 0; i < numSamples; ++i)
        {
            const float inL = left[i];
            const float inR = right != nullptr ? right[i] : inL;
            if (!effectEnabled)
            {
                leftMeter.process(inL);
                rightMeter.process(inR);
                continue;
            }
            const double wet = value(tessary::mixIndex);
            const double gain = value(tessary::outputIndex) * 2.0;
            const double delayedL = leftLine.read();
            const double delayedR = rightLine.read();
            const auto outL = static_cast<float>((delayedL * wet + (1.0 - wet) * inL) * gain);
            const auto outR = static_cast<float>((delayedR * wet + (1.0 - wet) * inR) * gain);
            leftMeter.process(outL);
            rightMeter.process(right != nullptr ? outR : outL);
            left[i] = outL;
            if (right != nullptr)
                right[i] = outR;

            const float mid = MidSideMatrix::toMid(inL, inR);
            const auto side = static_cast<float>(static_cast<double>(MidSideMatrix::toSide(inL, inR)) *
                                                 value(tessary::delaystereoIndex));
            const float feedL = MidSideMatrix::toLeft(mid, side);
            const float feedR = MidSideMatrix::toRight(mid, side);

            const double a = (static_cast<double>(leftFilter.process(feedL)) + delayedL) *
                             value(tessary::lfeedbackIndex) * (1.0 - value(tessary::lpanoramaIndex));
            const double b = (static_cast<double>(rightFilter.process(feedR)) + delayedR) *
                             value(tessary::rfeedbackIndex) * (1.0 - value(tessary::rpanoramaIndex));
            leftLine.write(static_cast<float>(b + a), length(tessary::ldelayIndex));
            const double c = (static_cast<double>(leftFilter.process(feedL)) + leftLine.read()) *
                             value(tessary::lfeedbackIndex) * value(tessary::lpanoramaIndex);
            const double d = (static_cast<double>(rightFilter.process(feedR)) + delayedR) *
                             value(tessary::rfeedbackIndex) * value(tessary::rpanoramaIndex);
            rightLine.write(static_cast<float>(d + c), length(tessary::rdelayIndex));
        }
    }

    float leftPeak() const { return leftMeter.getPeak(); }
    float rightPeak() const { return rightMeter.getPeak(); }

private:
    static constexpr int referenceRate = 44100;

    double value(int index) const { return parameters[static_cast<size_t>(index)]; }

    // Delay value × 44100 samples, kept within the line; what is not a number of samples means none.
    int length(int index) const
    {
        const double samples = value(index) * referenceRate;
        const double limit = leftLine.getSize();
        if (samples >= 0.0 && samples < limit)
            return static_cast<int>(samples);
        return samples >= limit && samples <= std::numeric_limits<double>::max() ? leftLine.getSize() : 0;
    }

    int rate = referenceRate;
    DelayLine leftLine, rightLine;
    OnePoleLowpass leftFilter, rightFilter;
    PeakMeter leftMeter, rightMeter;
};
