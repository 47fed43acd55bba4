/*
 * Swaps the JACK entry in a device manager's list for a wrapper whose devices keep channel
 * positions fixed. The wrapping type creates wrapping devices; each of these forwards open, start
 * and stop to the framework's device and registers itself as that device's callback. Audio
 * therefore arrives packed from the inner device, is spread over the opened channels through two
 * index tables, and goes on to the real client. The tables are rebuilt each time the inner device
 * announces a start, and the audio callback relies on them.
 */
#include "plugin/StandaloneJack.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace tessary
{
namespace
{
// The opened channels a device can have: those asked for, within the channels it names.
juce::BigInteger withinChannels(juce::BigInteger channels, int count)
{
    // The parameter is a copy, so masking it leaves the caller's request alone. A request for
    // channels 0 to 3 on a device naming two channels gives 0 and 1; a count of 0 gives an empty
    // set.
    juce::BigInteger named;
    named.setRange(0, count, true);
    return channels &= named;
}

// The framework's JACK device inside, reporting the channels it was opened with as its active ones and
// handing its client every one of them in place, whatever is connected.
class ChannelsInPlaceDevice final : public juce::AudioIODevice, private juce::AudioIODeviceCallback
{
public:
    // The base class is initialised before inner, so the names are read while the argument still
    // holds the device. It must not be null.
    explicit ChannelsInPlaceDevice(std::unique_ptr<juce::AudioIODevice> device)
        : AudioIODevice(device->getName(), device->getTypeName()), inner(std::move(device))
    {
    }

    // Stops while inner still exists, so a running client gets its audioDeviceStopped before the
    // device is destroyed.
    ~ChannelsInPlaceDevice() override { stop(); }

    // Still owned by this wrapper; the device type needs it to look up an index, as the inner type
    // knows only its own devices.
    juce::AudioIODevice* wrapped() const { return inner.get(); }

    juce::StringArray getOutputChannelNames() override { return inner->getOutputChannelNames(); }
    juce::StringArray getInputChannelNames() override { return inner->getInputChannelNames(); }
    juce::Array<double> getAvailableSampleRates() override { return inner->getAvailableSampleRates(); }
    juce::Array<int> getAvailableBufferSizes() override { return inner->getAvailableBufferSizes(); }
    int getDefaultBufferSize() override { return inner->getDefaultBufferSize(); }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                      double rate, int bufferSize) override
    {
        // The inner device gets the full request, while the trimmed sets are kept as the active
        // channels reported to the client and as the basis of both index tables.
        openedInputs = withinChannels(inputChannels, inner->getInputChannelNames().size());
        openedOutputs = withinChannels(outputChannels, inner->getOutputChannelNames().size());
        return inner->open(inputChannels, outputChannels, rate, bufferSize);
    }

    void close() override
    {
        // Stopping first lets the client hear of the end before the inner device closes.
        stop();
        inner->close();
    }

    bool isOpen() override { return inner->isOpen(); }

    void start(juce::AudioIODeviceCallback* callback) override
    {
        // Also covers stopping twice or before any start: client is already null, so nobody is
        // notified.
        if (callback == client)
            return;
        // The inner device calls the old client's audioDeviceStopped through us while it stops.
        inner->stop();
        // Changed only after the old client has been told, and before the inner start, which calls
        // audioDeviceAboutToStart on this object and needs the new client there.
        client = callback;
        if (client != nullptr)
            inner->start(this);
    }

    void stop() override { start(nullptr); }
    bool isPlaying() override { return client != nullptr && inner->isPlaying(); }
    juce::String getLastError() override { return inner->getLastError(); }
    int getCurrentBufferSizeSamples() override { return inner->getCurrentBufferSizeSamples(); }
    double getCurrentSampleRate() override { return inner->getCurrentSampleRate(); }
    int getCurrentBitDepth() override { return inner->getCurrentBitDepth(); }
    // These sets have as many channels as the callback hands over pointers, connected or not, so a
    // client can size itself by them.
    juce::BigInteger getActiveOutputChannels() const override { return openedOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return openedInputs; }
    int getOutputLatencyInSamples() override { return inner->getOutputLatencyInSamples(); }
    int getInputLatencyInSamples() override { return inner->getInputLatencyInSamples(); }
    int getXRunCount() const noexcept override { return inner->getXRunCount(); }

private:
    // Called again whenever a connection changes which ports the inner device passes on: where each opened
    // channel is among them, or -1 for none.
    void audioDeviceAboutToStart(juce::AudioIODevice*) override
    {
        // Both tables must be ready before the client is told to start, because the audio callback
        // indexes them without rebuilding anything.
        inputSources = positions(openedInputs, inner->getActiveInputChannels());
        outputTargets = positions(openedOutputs, inner->getActiveOutputChannels());
        // At least 1, since the callback advances by this length and a step of 0 would never end
        // its loop.
        blockLength = std::max(1, inner->getCurrentBufferSizeSamples());
        silence.setSize(1, blockLength);
        silence.clear();
        // Each output has its own discard channel, so a client that reads back or adds to what it
        // wrote does not find another channel's samples there. The inputs can share one silent
        // channel because they are only read.
        unheard.setSize(static_cast<int>(outputTargets.size()), blockLength);
        inputs.assign(inputSources.size(), nullptr);
        outputs.assign(outputTargets.size(), nullptr);
        client->audioDeviceAboutToStart(this);
    }

    static std::vector<int> positions(const juce::BigInteger& opened, const juce::BigInteger& passed)
    {
        // A passed channel's index is the number of passed channels below it. With 0 and 1 opened
        // and only 1 passed, channel 0 gives -1 and channel 1 gives 0, as no lower bit is set: the
        // result is {-1, 0}.
        std::vector<int> result;
        for (int channel = opened.findNextSetBit(0); channel >= 0;
             channel = opened.findNextSetBit(channel + 1))
            result.push_back(passed[channel] ? passed.getBitRange(0, channel).countNumberOfSetBits() : -1);
        return result;
    }

    void audioDeviceIOCallbackWithContext(const float* const* passedInputs, int numPassedInputs,
                                          float* const* passedOutputs, int numPassedOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override
    {
        // The spare buffers hold only blockLength samples, so a longer block is cut up. With 256
        // and a block of 600, the client is called for 256, 256 and 88 samples.
        for (int offset = 0; offset < numSamples; offset += blockLength)
        {
            const int length = std::min(blockLength, numSamples - offset);
            for (size_t channel = 0; channel < inputs.size(); ++channel)
            {
                // Tested against the count of this call too, so an index beyond the pointers
                // handed over falls back to silence, as -1 does.
                const int source = inputSources[channel];
                inputs[channel] = source >= 0 && source < numPassedInputs ? passedInputs[source] + offset
                                                                          : silence.getReadPointer(0);
            }
            for (size_t channel = 0; channel < outputs.size(); ++channel)
            {
                const int target = outputTargets[channel];
                outputs[channel] = target >= 0 && target < numPassedOutputs
                                       ? passedOutputs[target] + offset
                                       : unheard.getWritePointer(static_cast<int>(channel));
            }
            client->audioDeviceIOCallbackWithContext(inputs.data(), static_cast<int>(inputs.size()),
                                                     outputs.data(), static_cast<int>(outputs.size()), length,
                                                     context);
        }
    }

    // Reached from within start while client is still the old one, so the notice goes to whoever
    // was playing.
    void audioDeviceStopped() override { client->audioDeviceStopped(); }
    void audioDeviceError(const juce::String& message) override { client->audioDeviceError(message); }

    std::unique_ptr<juce::AudioIODevice> inner;
    juce::AudioIODeviceCallback* client = nullptr;
    juce::BigInteger openedInputs, openedOutputs;
    // One entry per opened channel in ascending order, holding an index into the inner device's
    // packed pointers or -1. The pointer vectors below have the same lengths, set before the start
    // so that the callback only overwrites entries.
    std::vector<int> inputSources, outputTargets;
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    juce::AudioBuffer<float> silence, unheard;
    int blockLength = 1;
};

// Stands in for the inner type under the same name, so the manager's lookups by type name still
// find it. It listens to the inner type and passes list changes on to its own listeners.
class ChannelsInPlaceType final : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    explicit ChannelsInPlaceType(std::unique_ptr<juce::AudioIODeviceType> type)
        : AudioIODeviceType(type->getTypeName()), inner(std::move(type))
    {
        inner->addListener(this);
    }

    ~ChannelsInPlaceType() override { inner->removeListener(this); }

    void scanForDevices() override { inner->scanForDevices(); }
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return inner->getDeviceNames(wantInputNames);
    }
    int getDefaultDeviceIndex(bool forInput) const override { return inner->getDefaultDeviceIndex(forInput); }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        // The manager holds wrappers, which the inner type would not recognise, so the wrapped
        // device is looked up instead. Other devices and null go through as they are.
        const auto* kept = dynamic_cast<ChannelsInPlaceDevice*>(device);
        return inner->getIndexOfDevice(kept != nullptr ? kept->wrapped() : device, asInput);
    }

    juce::AudioIODevice* createDevice(const juce::String& outputName, const juce::String& inputName) override
    {
        // The caller owns the returned wrapper, which in turn owns the inner device. If the inner
        // type creates none, null is passed on.
        std::unique_ptr<juce::AudioIODevice> device(inner->createDevice(outputName, inputName));
        return device != nullptr ? new ChannelsInPlaceDevice(std::move(device)) : nullptr;
    }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    std::unique_ptr<juce::AudioIODeviceType> inner;
};
} // namespace

void keepJackChannelsInPlace(juce::AudioDeviceManager& devices)
{
    const auto& types = devices.getAvailableDeviceTypes();
    const auto framework = std::find_if(types.begin(), types.end(),
                                        [](const auto* type) { return type->getTypeName() == "JACK"; });
    if (framework == types.end())
        return;
    // Noted before anything is closed, because afterwards there is no current device to ask.
    const bool playsThroughJack =
        devices.getCurrentAudioDevice() != nullptr && devices.getCurrentAudioDeviceType() == "JACK";
    if (playsThroughJack)
        devices.closeAudioDevice();
    // This destroys the framework's type, so neither the iterator nor its target may be used from
    // here on.
    devices.removeAudioDeviceType(*framework);
    auto kept = std::make_unique<ChannelsInPlaceType>(
        std::unique_ptr<juce::AudioIODeviceType>(juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
    // The manager's list was scanned when it was fetched above, so the new type is scanned before
    // it joins.
    kept->scanForDevices();
    devices.addAudioDeviceType(std::move(kept));
    if (playsThroughJack)
        devices.restartLastAudioDevice();
}
} // namespace tessary
