// JUCE's X11 declarations are needed for the plug-in message thread on Linux.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "plugin/Lv2Plugin.h"

#include "plugin/Lv2Ports.h"
#include "processor/TessaryAudioProcessor.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <memory>
#include <optional>

namespace tessary::lv2
{
namespace
{
// The frames one processor call takes. Hosts give blocks of any length, also longer than they announced;
// run() works through them in pieces of this size in buffers of its own, which also stand in for an audio
// port the host left unconnected.
constexpr int pieceFrames = 2048;
// Sizes the port arrays and the piece buffers, so a layout may have at most this many channels:
// connectPort() indexes those arrays by channel and has no further check.
constexpr int maxChannels = 2;

// The object behind a host's handle. The host's threads reach it through the descriptor's
// callbacks: connectPort() only notes addresses, and run() reads and writes through them later.
class Lv2Instance
{
public:
    // A rate of zero, a negative one, a NaN or an infinity becomes 44100, so the processor is
    // prepared with a usable number. The layout is kept by reference and must outlive the
    // instance; the constants in Lv2Ports.h do.
    Lv2Instance(const Layout& layoutToUse, double sampleRate, const LV2_URID_Map& map)
        : layout(layoutToUse), rate(sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 44100.0),
          processor(std::make_unique<TessaryAudioProcessor>()),
          linkKey(map.map(map.handle, lv2::linkKey.c_str())),
          bypassKey(map.map(map.handle, lv2::bypassKey.c_str())),
          boolType(map.map(map.handle, LV2_ATOM__Bool))
    {
        // The channel counts go in ahead of prepare(), so the processor already knows its layout
        // when prepareToPlay() runs.
        processor->setPlayConfigDetails(layout.channels, layout.channels, rate, pieceFrames);
        // Hosts may run an instance they never activated: it is ready from the start.
        prepare();
    }

    TessaryAudioProcessor& getProcessor() noexcept { return *processor; }

    // Stores the address without reading it; null is accepted and leaves the port unconnected.
    // With N parameters, the stereo layout has inputs at N and N+1 and outputs at N+2 and N+3,
    // while mono has them at N and N+1. A number past the last port is ignored.
    void connectPort(std::uint32_t port, void* data) noexcept
    {
        if (port < firstAudioPort)
        {
            controls[port] = static_cast<const float*>(data);
            // Forces the next run() to apply the value even if it equals the last one. Without
            // this, a first value of 0.0 would match the zeroed entry in applied and never reach
            // its parameter.
            fresh[port] = true;
        }
        else if (port < outputPort(layout, 0))
            inputs[port - inputPort(0)] = static_cast<const float*>(data);
        else if (port < portCount(layout))
            outputs[port - outputPort(layout, 0)] = static_cast<float*>(data);
    }

    // The rate and the piece's length are the processor's since construction and never change.
    void prepare() { processor->prepareToPlay(rate, pieceFrames); }

    void release() { processor->releaseResources(); }

    // Controls are read once, ahead of the audio, so they hold for the whole call however many
    // pieces it takes. A call with zero frames still applies them and processes nothing.
    void run(std::uint32_t frames)
    {
        applyControls();
        float* channels[maxChannels] = {pieces[0].data(), pieces[1].data()};
        for (std::uint32_t done = 0; done < frames;)
        {
            // The last piece takes what is left: 5000 frames run as 2048, 2048 and 904.
            const auto length = std::min<std::uint32_t>(frames - done, pieceFrames);
            const auto bytes = sizeof(float) * length;
            // Every input of the piece is copied before any output is written, so a host may give
            // the same buffer for both, even with the channels crossed.
            for (std::size_t channel = 0; channel < channelCount(); ++channel)
                if (inputs[channel] != nullptr)
                    std::memcpy(channels[channel], inputs[channel] + done, bytes);
                else
                    std::memset(channels[channel], 0, bytes);
            // Refers to the pieces: the processor works on them in place.
            juce::AudioBuffer<float> buffer(channels, layout.channels, static_cast<int>(length));
            processor->processBlock(buffer, noMidi);
            // An unconnected output is skipped; its channel has still been processed, so the
            // others come out the same.
            for (std::size_t channel = 0; channel < channelCount(); ++channel)
                if (outputs[channel] != nullptr)
                    std::memcpy(outputs[channel] + done, channels[channel], bytes);
            done += length;
        }
    }

    // Stores each switch as a 32-bit 0 or 1, the form of an LV2 boolean. The first store that
    // fails ends the loop, and its status goes back to the host.
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle) const
    {
        for (const auto& [key, on] :
             {std::pair{linkKey, processor->isLinked()}, std::pair{bypassKey, processor->isBypassed()}})
        {
            const std::int32_t value = on ? 1 : 0;
            const auto status =
                store(handle, key, &value, sizeof(value), boolType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            if (status != LV2_STATE_SUCCESS)
                return status;
        }
        return LV2_STATE_SUCCESS;
    }

    // A switch the state does not hold, or holds as anything but a boolean, stays as it is.
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) const
    {
        // Gives an empty optional for a missing or unsuitable value, so the caller can tell "not
        // stored" from "stored as off".
        const auto switchIn = [&](LV2_URID key) -> std::optional<bool>
        {
            std::size_t size = 0;
            std::uint32_t type = 0, flags = 0;
            const void* data = retrieve(handle, key, &size, &type, &flags);
            // Type and size are checked before the copy, which reads exactly four bytes. memcpy
            // makes no demand on the alignment of the host's data.
            if (data == nullptr || type != boolType || size != sizeof(std::int32_t))
                return std::nullopt;
            std::int32_t value = 0;
            std::memcpy(&value, data, sizeof(value));
            return value != 0;
        };
        // The two switches are restored independently: a state holding just one of them changes
        // that one, and the result is still success.
        if (const auto linked = switchIn(linkKey))
            processor->setLinked(*linked);
        if (const auto bypassed = switchIn(bypassKey))
            processor->setBypassed(*bypassed);
        return LV2_STATE_SUCCESS;
    }

private:
    std::size_t channelCount() const noexcept { return static_cast<std::size_t>(layout.channels); }

    // A control the host has connected anew or changed since the last block sets its parameter; one it has
    // left alone keeps what the editor may have set meanwhile.
    void applyControls() noexcept
    {
        for (const auto& info : parameterTable)
        {
            const auto index = static_cast<std::size_t>(info.index);
            // An unconnected control has no value to read, so its parameter keeps what it has.
            if (controls[index] == nullptr)
                continue;
            const float value = *controls[index];
            // Compares bits, not numbers: a NaN never equals itself, so with == a port stuck at
            // NaN would count as changed in every block.
            if (!fresh[index] && std::memcmp(&value, &applied[index], sizeof(value)) == 0)
                continue;
            fresh[index] = false;
            // Keeps the port's raw value, not the clamped one. A port resting at 1.5 sets its
            // parameter to 1.0 once, and an editor change after that stays.
            applied[index] = value;
            setFromPort(*processor, info.index, value);
        }
    }

    // Members are built in the order declared and destroyed in reverse, so JUCE and its message
    // thread are up before the processor exists and remain until it is gone. Keep these two ahead
    // of it.
    const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
    const juce::SharedResourcePointer<juce::MessageThread> messageThread;
    const Layout& layout;
    const double rate;
    std::unique_ptr<TessaryAudioProcessor> processor;
    // Numbers from this host's map, which mean nothing outside it; they are therefore looked up
    // for each instance, not shared.
    const LV2_URID linkKey, bypassKey, boolType;

    // Indexed by parameter, as are applied and fresh; null until the host connects the port.
    std::array<const float*, numParameters> controls{};
    std::array<float, numParameters> applied{};
    std::array<bool, numParameters> fresh{};
    std::array<const float*, maxChannels> inputs{};
    std::array<float*, maxChannels> outputs{};
    // Held in the instance, so run() neither allocates them nor puts their 16384 bytes (2 x 2048 x
    // 4) on the audio thread's stack.
    std::array<std::array<float, pieceFrames>, maxChannels> pieces{};
    juce::MidiBuffer noMidi;
};

// Valid only for a handle that instantiate() returned, since the cast back from void* is
// unchecked.
Lv2Instance* instanceOf(LV2_Handle handle) noexcept
{
    return static_cast<Lv2Instance*>(handle);
}

// In the order of layouts, as descriptorAt() relies on. The descriptors point into these strings,
// so they must last as long as the binary is loaded.
const std::array<std::string, std::size(layouts)> uris{pluginUri(stereo), pluginUri(mono)};

// Declared ahead because the descriptors name instantiate(), while its body asks descriptorAt()
// which plug-in is meant.
LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) noexcept;

// The host calls through a C interface, so an exception becomes an error status here instead of
// crossing it.
LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           std::uint32_t, const LV2_Feature* const*) noexcept
{
    try
    {
        return instanceOf(handle)->save(store, state);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              std::uint32_t, const LV2_Feature* const*) noexcept
{
    try
    {
        return instanceOf(handle)->restore(retrieve, state);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface stateInterface{saveState, restoreState};

// The descriptors are built on the first call and keep their addresses, which instantiate()
// compares. Index 0 is stereo and 1 is mono; from 2 on the result is null, which tells the host
// there are no more.
const LV2_Descriptor* descriptorAt(std::size_t index) noexcept
{
    static const auto makeDescriptor = [](const std::string& identifier)
    {
        return LV2_Descriptor{
            identifier.c_str(),
            instantiate,
            [](LV2_Handle handle, std::uint32_t port, void* data) noexcept
            { instanceOf(handle)->connectPort(port, data); },
            [](LV2_Handle handle) noexcept { guarded([&] { instanceOf(handle)->prepare(); }); },
            [](LV2_Handle handle, std::uint32_t frames) noexcept
            { guarded([&] { instanceOf(handle)->run(frames); }); },
            [](LV2_Handle handle) noexcept { guarded([&] { instanceOf(handle)->release(); }); },
            [](LV2_Handle handle) noexcept { guarded([&] { delete instanceOf(handle); }); },
            [](const char* uri) noexcept -> const void* {
                return uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0 ? &stateInterface
                                                                                     : nullptr;
            }};
    };
    static const std::array<LV2_Descriptor, std::size(layouts)> descriptors{makeDescriptor(uris[0]),
                                                                            makeDescriptor(uris[1])};
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double sampleRate, const char*,
                       const LV2_Feature* const* features) noexcept
{
    try
    {
        const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map));
        // The state's keys and type need the host's URID map, so without one there is no instance,
        // and null tells the host so.
        if (map == nullptr || map->map == nullptr)
            return nullptr;
        // The descriptor's address picks the layout: the second is mono, and anything else is
        // taken as stereo.
        const auto& layout = descriptor == descriptorAt(1) ? mono : stereo;
        // Keeps JUCE up while the instance is built. The instance has an initialiser of its own,
        // so the library stays up after this one goes out of scope.
        const juce::ScopedJuceInitialiser_GUI libraryInitialiser;
        const juce::SharedResourcePointer<juce::HostDrivenEventLoop> hostEventLoop;
        return new Lv2Instance(layout, sampleRate, *map);
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

void setFromPort(TessaryAudioProcessor& processor, ParameterIndex index, float value) noexcept
{
    // The NaN test has to come first, as std::clamp would hand a NaN straight through. Otherwise
    // 1.5 becomes 1.0 and -0.2 becomes 0.0.
    if (!std::isnan(value))
        processor.parameter(index).set(std::clamp(value, 0.0f, 1.0f));
}

TessaryAudioProcessor* processorOf(void* instanceHandle) noexcept
{
    return instanceHandle != nullptr ? &instanceOf(instanceHandle)->getProcessor() : nullptr;
}
} // namespace tessary::lv2

// The entry point hosts look up by name, hence the C linkage and the default visibility.
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return tessary::lv2::descriptorAt(index);
}
