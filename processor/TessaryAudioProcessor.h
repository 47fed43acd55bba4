#pragma once

#include "dsp/DelayLine.h"
#include "dsp/EchoEngine.h"
#include "dsp/OnePoleLowpass.h"
#include "dsp/PeakMeter.h"
#include "processor/Parameters.h"
#include <atomic>
#include <juce_audio_processors/juce_audio_processors.h>

class TessaryAudioProcessor final : public juce::AudioProcessor
{
public:
    TessaryAudioProcessor();
    ~TessaryAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    const juce::String getInputChannelName(int channelIndex) const override;
    const juce::String getOutputChannelName(int channelIndex) const override;
    bool isInputChannelStereoPair(int index) const override;
    bool isOutputChannelStereoPair(int index) const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // Index-addressed parameter access, with neutral answers outside 0..10.
    int getNumParameters() override;
    const juce::String getParameterName(int index) override;
    float getParameter(int index) override;
    const juce::String getParameterText(int index) override;
    void setParameter(int index, float newValue) override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    int getCurrentSampleRate() const noexcept { return currentSampleRate.load(std::memory_order_relaxed); }
    void setCurrentSampleRate(double rate) noexcept;

    // Delay length in samples: a value of 1 is always referenceSampleRate samples, whatever the host rate.
    int delayToSamples(float value) const noexcept;
    // The echo's real duration at the host rate, in whole milliseconds.
    float delayToMilliseconds(float value) const noexcept;

    // The parameter objects the framework owns, by typed handle; values as the host or the editor sent them.
    tessary::TessaryParameter& parameter(tessary::ParameterIndex index) noexcept
    {
        return *parameters[index];
    }
    float value(tessary::ParameterIndex index) const noexcept { return parameters[index]->get(); }

    // The editor's switches, saved with the parameters; both start off. LINK makes each paired control drag
    // its counterpart; BYPASS passes the input through unchanged. Any thread may set them.
    bool isLinked() const noexcept { return linked.load(std::memory_order_relaxed); }
    void setLinked(bool on) noexcept { linked.store(on, std::memory_order_relaxed); }
    bool isBypassed() const noexcept { return bypassed.load(std::memory_order_relaxed); }
    void setBypassed(bool on) noexcept { bypassed.store(on, std::memory_order_relaxed); }

    // Peaks of what leaves the processor, read by the editor's meter.
    const PeakMeter& leftOutputMeter() const noexcept { return leftMeter; }
    const PeakMeter& rightOutputMeter() const noexcept { return rightMeter; }

private:
    std::atomic<bool> linked{false};
    std::atomic<bool> bypassed{false};
    DelayLine leftDelayLine, rightDelayLine;
    PeakMeter leftMeter, rightMeter;
    std::array<tessary::TessaryParameter*, tessary::numParameters> parameters{};
    void processEchoes(float* left, float* right, int numSamples) noexcept;
    echo::Settings readEchoSettings() const noexcept;

    std::atomic<int> currentSampleRate;
    OnePoleLowpass leftFilter, rightFilter;
    echo::Engine echoEngine;
    const int referenceSampleRate;
    int delayBufferSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TessaryAudioProcessor)
};
