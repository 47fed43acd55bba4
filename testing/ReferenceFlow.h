#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EchoStep.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include "processor/EchoSettings.h"
#include "processor/Parameters.h"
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
    bool bypassed = false;

    void prepare(double sampleRate)
    {
        rate = static_cast<int>(sampleRate);
        leftMeter.reset();
        rightMeter.reset();
        leftMeter.setWindowLength(tessary::meterWindowLength(sampleRate));
        rightMeter.setWindowLength(tessary::meterWindowLength(sampleRate));
        if (leftLine.getSize() < rate)
        {
            leftLine.resize(rate);
            rightLine.resize(rate);
        }
        leftLine.clear();
        rightLine.clear();
        leftFilter.restIfLouderThan(tessary::maxCarriedToneMemory);
        rightFilter.restIfLouderThan(tessary::maxCarriedToneMemory);
    }

    // right is null for a single channel, which then feeds both paths and both meters.
    void process(float* left, float* right, int numSamples)
    {
        const juce::ScopedNoDenormals noDenormals;
        for (auto [filter, amount] :
             {std::pair{&leftFilter, tessary::lfilterIndex}, std::pair{&rightFilter, tessary::rfilterIndex}})
            filter->setCutoff(tessary::toneCutoffHz(parameters[amount]), static_cast<float>(rate));

        for (int i = 0; i < numSamples; ++i)
        {
            const float inL = left[i];
            const float inR = right != nullptr ? right[i] : inL;
            const echo::Settings settings =
                tessary::echoSettings([this](int index) { return parameters[static_cast<size_t>(index)]; },
                                      !bypassed, referenceRate, leftLine.getSize(), rightLine.getSize());
            if (!settings.enabled)
            {
                leftMeter.process(inL);
                rightMeter.process(inR);
                continue;
            }
            const echo::Mix mix(settings);
            const double delayedL = leftLine.read();
            const double delayedR = rightLine.read();
            const float outL = echo::SampleStep::output(mix, delayedL, inL);
            const float outR = echo::SampleStep::output(mix, delayedR, inR);
            leftMeter.process(outL);
            rightMeter.process(right != nullptr ? outR : outL);
            left[i] = outL;
            if (right != nullptr)
                right[i] = outR;

            const auto [feedL, feedR] = echo::SampleWidth::feeds(inL, inR, settings.width);

            const float leftFirst = leftFilter.process(feedL);
            const float rightFirst = rightFilter.process(feedR);
            leftLine.write(echo::SampleStep::leftWrite(mix, leftFirst, delayedL, rightFirst, delayedR),
                           settings.leftLength);
            const float leftSecond = leftFilter.process(feedL);
            const float rightSecond = rightFilter.process(feedR);
            rightLine.write(
                echo::SampleStep::rightWrite(mix, leftSecond, leftLine.read(), rightSecond, delayedR),
                settings.rightLength);
        }
    }

    float leftPeak() const { return leftMeter.getPeak(); }
    float rightPeak() const { return rightMeter.getPeak(); }

private:
    static constexpr int referenceRate = tessary::delayReferenceRate;

    int rate = referenceRate;
    DelayLine leftLine, rightLine;
    OnePoleLowpass leftFilter, rightFilter;
    PeakMeter leftMeter, rightMeter;
};
