// A hostile host of the VST3 and LV2 bundles: loads them through the framework's own hosting, as VST3 and LV2
// hosts load them, and makes seeded random calls a host may make: prepare and release in any order, at rates
// from 8 kHz to 384 kHz and blocks of up to what it announced, parameters set to anything, the mono layout
// (VST3) while released, and states saved, restored, damaged, nested deeper than the plug-in writes or with
// a damaged VST3 trailer. All from one thread with a small stack, which is the framework's message thread.
// It fails on a hang, on a crash, on non-finite output from an instance that has only been given input
// within ±1 and parameters within 0..1 since it was last prepared (a NaN or infinite sample may spoil its
// own block, never a later one), on a state the plug-in wrote that does not restore exactly, and on a
// nested state or a damaged trailer that changes anything.
//
//   format_fuzzer [--calls N] [--seed S] [--skip nesting,trailer,hostile-saves,nonfinite-input] [--trace]
//
// The seed is printed first; the same seed replays the same calls, and --trace lists them as they are made.

#include "testing/HostedStates.h"
#include "tests/fuzz/FuzzSupport.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

// The function the framework's plug-in clients turn the message loop with when the host drives it.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace
{
using namespace tessary::fuzz;
using namespace tessary::test::hosted;

constexpr int numPluginParameters = 11;
constexpr int maxBlockSize = 8192;
constexpr int maxChannels = 2;
constexpr std::size_t maxInstances = 4;
constexpr std::size_t keptStates = 8;

// The framework's VST3 client ends the component state with its own data: a zero, the data, the data's
// size and this name.
constexpr char trailerName[] = "JUCEPrivateData";
constexpr std::size_t trailerNameBytes = sizeof trailerName - 1;
constexpr std::size_t sizeBytes = 8;

struct Format
{
    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> create;
    // The VST3 bundle's path, or the LV2 plug-in's URI among the bundles the hosting finds in ~/.lv2.
    juce::String location;
    std::function<Chunk(const juce::MemoryBlock& hostState)> chunkOf;
    std::function<juce::MemoryBlock(const Chunk& chunk, const juce::MemoryBlock& templateState)> wrap;
    bool hasTrailer;
    // VST3 carries parameters within 0..1: the framework's VST3 client gives a restored processor its
    // controller's copy of every parameter, held there, and the hosting's queue of changes may bring an older
    // value outside the range after the restore. Such values compare at the nearer end; a NaN as it is.
    bool restoresWithinRange;
    // LV2's state library writes no value for a port holding NaN, so a host's LV2 state never carries one.
    bool savesNaN;
};

const std::array<Format, 2> formats{
    Format{"VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, TESSARY_VST3_BUNDLE,
           vst3ChunkOf, vst3Wrap, true, true, true},
    Format{"LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, TESSARY_LV2_URI, lv2ChunkOf,
           lv2Wrap, false, false, false},
};

// The plug-in's own state as the format carries it, for comparing a saved state with its restore: without the
// parameters the saved state holds as NaN where the format cannot carry them.
std::string carriedText(const Format& format, const Chunk& chunk, const Chunk& saved)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    if (xml == nullptr)
        return stateText(chunk);
    if (!format.savesNaN)
        if (const auto savedXml =
                juce::AudioProcessor::getXmlFromBinary(saved.data(), static_cast<int>(saved.size())))
            for (const auto* savedParameter : savedXml->getChildWithTagNameIterator("Parameter"))
                if (savedParameter->getStringAttribute("value").endsWith("nan"))
                    if (auto* parameter =
                            xml->getChildByAttribute("id", savedParameter->getStringAttribute("id")))
                        xml->removeChildElement(parameter, true);
    if (!format.restoresWithinRange)
        return xml->toString().toStdString();
    for (auto* parameter : xml->getChildWithTagNameIterator("Parameter"))
    {
        const auto text = parameter->getStringAttribute("value");
        if (text == "inf" || text == "-inf")
            parameter->setAttribute("value", text == "inf" ? 1.0 : 0.0);
        else if (text != "nan" && text != "-nan")
            parameter->setAttribute("value", juce::jlimit(0.0, 1.0, text.getDoubleValue()));
    }
    return xml->toString().toStdString();
}

struct Hosting
{
    const Format* format = nullptr;
    std::unique_ptr<juce::AudioPluginFormat> hosting;
    juce::PluginDescription description;
    std::vector<juce::MemoryBlock> savedStates;
};

// One instance as the host tracks it.
struct Instance
{
    Hosting* hosting = nullptr;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    bool prepared = false;
    int maxBlock = 0;
    // Only input within ±1 (NaN and infinite samples aside) and parameters within 0..1 since the last
    // prepare.
    bool clean = true;
    bool hadNonfiniteInput = false;
};

class FormatFuzzer
{
public:
    FormatFuzzer(std::uint64_t seedToUse, bool traceCalls, Skips skipped)
        : skips(skipped), dice(seedToUse), log(seedToUse, traceCalls)
    {
        for (auto& channel : samples)
            channel.resize(maxBlockSize);
    }

    // Finds each bundle through its format's hosting; false when one is missing.
    bool findBundles()
    {
        for (std::size_t i = 0; i < formats.size(); ++i)
        {
            auto& format = hostings[i];
            format.format = &formats[i];
            format.hosting = formats[i].create();
            juce::OwnedArray<juce::PluginDescription> found;
            call(std::string("finding the ") + formats[i].name + " bundle",
                 [&] { format.hosting->findAllTypesForFile(found, formats[i].location); });
            if (found.size() != 1)
            {
                std::fprintf(stderr, "%d plug-ins in %s\n", found.size(), formats[i].location.toRawUTF8());
                return false;
            }
            format.description = *found[0];
        }
        return true;
    }

    // Returns the number of failures found (the first hang or crash ends the process).
    int run(long calls)
    {
        log.runSteps(calls, [this] { step(); });
        for (auto& slot : instances)
        {
            slotInUse = static_cast<int>(&slot - instances.data());
            if (slot.plugin != nullptr)
                close(slot);
        }
        return log.failures();
    }

    long callsMade() const { return log.steps(); }
    std::string longestCall() const { return log.longestCall(); }

private:
    template <typename Call> void call(std::string what, Call&& body)
    {
        const auto* format = instances[static_cast<std::size_t>(slotInUse)].hosting;
        what = "instance " + std::to_string(slotInUse) +
               (format != nullptr ? std::string(" (") + format->format->name + ")" : std::string()) + ": " +
               what;
        log.call(std::move(what), std::forward<Call>(body));
    }

    void fail(const std::string& what) { log.fail(what); }

    void step()
    {
        const int live = liveInstances();
        if (live == 0 || (live < static_cast<int>(maxInstances) && dice.chance(0.003)))
            return open();
        auto& instance = randomInstance();
        const int kind = dice.between(0, 99);
        if (kind < 1)
            close(instance);
        else if (kind < 7)
            prepare(instance);
        else if (kind < 10)
            release(instance);
        else if (kind < 50)
            process(instance);
        else if (kind < 65)
            setValue(instance);
        else if (kind < 68)
            getValue(instance);
        else if (kind < 72)
            save(instance);
        else if (kind < 80)
            restoreDamaged(instance);
        else if (kind < 86)
            saveAndRestore(instance);
        else if (kind < 89 && !skips.nesting)
            restoreUnchanging(instance, "a state nested deeper than the plug-in writes",
                              [this](Instance& target)
                              {
                                  auto [chunk, trailer] = someChunk(target);
                                  auto nested = nestedState(dice, chunk);
                                  nested.insert(nested.end(), trailer.begin(), trailer.end());
                                  return nested;
                              });
        else if (kind < 92 && !skips.trailer && instance.hosting->format->hasTrailer)
            restoreDamagedTrailer(instance);
        else if (kind < 94)
            changeLayout(instance);
        else
            settle();
    }

    int liveInstances() const { return tessary::fuzz::liveInstances(instances); }

    Instance& randomInstance()
    {
        slotInUse = randomLiveSlot(dice, instances);
        return instances[static_cast<std::size_t>(slotInUse)];
    }

    double sampleRate()
    {
        static constexpr std::array<double, 10> rates{8000.0,  11025.0, 22050.0,  44100.0,  48000.0,
                                                      88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
        return dice.chance(0.8) ? dice.pick(rates) : static_cast<double>(dice.between(8000, 384000));
    }

    int announcedBlockSize()
    {
        return dice.chance(0.7) ? dice.pick(std::array<int, 8>{1, 32, 64, 256, 512, 1024, 4096, maxBlockSize})
                                : dice.between(1, maxBlockSize);
    }

    void open()
    {
        for (auto& slot : instances)
        {
            slotInUse = static_cast<int>(&slot - instances.data());
            if (slot.plugin != nullptr)
                continue;
            auto& hosting = hostings[static_cast<std::size_t>(dice.between(0, 1))];
            const double rate = sampleRate();
            const int block = announcedBlockSize();
            juce::String error;
            call(std::string("open ") + hosting.format->name + " at " + std::to_string(rate) +
                     " Hz, blocks of " + std::to_string(block),
                 [&] {
                     slot.plugin = hosting.hosting->createInstanceFromDescription(hosting.description, rate,
                                                                                  block, error);
                 });
            if (slot.plugin == nullptr)
                return fail("no instance: " + error.toStdString());
            slot.hosting = &hosting;
            slot.prepared = false;
            return;
        }
    }

    void close(Instance& instance)
    {
        call(std::string("close ") + instance.hosting->format->name, [&] { instance.plugin.reset(); });
    }

    void prepare(Instance& instance)
    {
        const double rate = sampleRate();
        const int block = announcedBlockSize();
        call("prepareToPlay " + std::to_string(rate) + " Hz, blocks of " + std::to_string(block) +
                 (instance.prepared ? " while prepared" : ""),
             [&] { instance.plugin->prepareToPlay(rate, block); });
        instance.prepared = true;
        instance.maxBlock = block;
        instance.clean = valuesAreClean(instance);
        instance.hadNonfiniteInput = false;
    }

    void release(Instance& instance)
    {
        call(std::string("releaseResources") + (instance.prepared ? "" : " while released"),
             [&] { instance.plugin->releaseResources(); });
        instance.prepared = false;
    }

    // A layout change while released, as hosts make it; the framework's VST3 hosting offers both layouts.
    void changeLayout(Instance& instance)
    {
        if (instance.prepared)
            return release(instance);
        const auto set = dice.chance(0.5) ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        call("setBusesLayout of " + std::to_string(set.size()) + " channels",
             [&] { instance.plugin->setBusesLayout(layout); });
    }

    // Every parameter the host sees, the hosting's bypass switch among them, and every value in the
    // plug-in's own state within 0..1.
    bool valuesAreClean(Instance& instance)
    {
        for (auto* parameter : instance.plugin->getParameters())
            if (!isCleanValue(parameter->getValue()))
                return false;
        const auto xml = pluginState(instance);
        if (xml == nullptr)
            return false;
        for (const auto* element : xml->getChildIterator())
            if (!isCleanValue(static_cast<float>(element->getDoubleAttribute("value", -1.0))))
                return false;
        return true;
    }

    void process(Instance& instance)
    {
        if (!instance.prepared)
            return prepare(instance);
        const int numSamples = dice.chance(0.2) ? dice.pick(std::array<int, 3>{0, 1, instance.maxBlock})
                                                : dice.between(0, instance.maxBlock);
        const int channels = std::min(maxChannels, std::max(instance.plugin->getTotalNumInputChannels(),
                                                            instance.plugin->getTotalNumOutputChannels()));
        std::string signals;
        bool nonfiniteInput = false;
        std::array<float*, maxChannels> pointers{};
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* data = samples[static_cast<std::size_t>(channel)].data();
            pointers[static_cast<std::size_t>(channel)] = data;
            signals += std::to_string(fillSignal(dice, data, numSamples));
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite(data[i]) && !skips.nonfiniteInput)
                    nonfiniteInput = true;
                else if (!isCleanSample(data[i]))
                    instance.clean = false;
        }
        juce::AudioBuffer<float> buffer(pointers.data(), channels, numSamples);
        juce::MidiBuffer midi;
        call("processBlock " + std::to_string(numSamples) + " frames, " + std::to_string(channels) +
                 " channels, signals " + signals,
             [&] { instance.plugin->processBlock(buffer, midi); });

        const bool hadNonfiniteInput = instance.hadNonfiniteInput;
        instance.hadNonfiniteInput = hadNonfiniteInput || nonfiniteInput;
        if (!instance.clean || nonfiniteInput)
            return;
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite(buffer.getSample(channel, i)))
                    return fail(
                        "non-finite output at frame " + std::to_string(i) + " of channel " +
                        std::to_string(channel) + " from an instance given only clean input" +
                        (hadNonfiniteInput ? " since an earlier block's NaN or infinite sample; " : "; ") +
                        stateText(instance.hosting->format->chunkOf(stateOf(instance))));
    }

    float parameterValue() { return dice.chance(0.7) ? dice.unit() : dice.pick(extremeValues); }

    void setValue(Instance& instance)
    {
        const auto& parameters = instance.plugin->getParameters();
        const int index = dice.between(0, parameters.size() - 1);
        const float value = parameterValue();
        call("setValue " + std::to_string(index) + " " + std::to_string(value),
             [&] { parameters.getUnchecked(index)->setValue(value); });
        if (!isCleanValue(value))
            instance.clean = false;
    }

    void getValue(Instance& instance)
    {
        const auto& parameters = instance.plugin->getParameters();
        const int index = dice.between(0, parameters.size() - 1);
        call("getValue " + std::to_string(index), [&] { parameters.getUnchecked(index)->getValue(); });
    }

    juce::MemoryBlock stateOf(Instance& instance)
    {
        juce::MemoryBlock state;
        call("getStateInformation", [&] { instance.plugin->getStateInformation(state); });
        return state;
    }

    // The plug-in's own state: what the plug-in writes, so its parser's depth is never a question here.
    std::unique_ptr<juce::XmlElement> pluginState(Instance& instance)
    {
        const auto chunk = instance.hosting->format->chunkOf(stateOf(instance));
        return juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    }

    void setState(Instance& instance, const juce::MemoryBlock& state, const std::string& what)
    {
        call("setStateInformation of " + what + ", " + std::to_string(state.getSize()) + " bytes", [&]
             { instance.plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize())); });
        if (!valuesAreClean(instance))
            instance.clean = false;
    }

    void keep(Instance& instance, juce::MemoryBlock state)
    {
        auto& kept = instance.hosting->savedStates;
        if (kept.size() < keptStates)
            kept.push_back(std::move(state));
        else
            kept[static_cast<std::size_t>(dice.between(0, static_cast<int>(keptStates) - 1))] =
                std::move(state);
    }

    void save(Instance& instance) { keep(instance, stateOf(instance)); }

    const juce::MemoryBlock& someState(Instance& instance)
    {
        if (instance.hosting->savedStates.empty())
            save(instance);
        return dice.pickFrom(instance.hosting->savedStates);
    }

    // The plug-in's own chunk of a saved state and, for VST3, the client's trailer after it.
    std::pair<Chunk, Chunk> someChunk(Instance& instance)
    {
        auto chunk = instance.hosting->format->chunkOf(someState(instance));
        if (!instance.hosting->format->hasTrailer || chunk.size() < trailerNameBytes + 2 * sizeBytes)
            return {chunk, {}};
        std::uint64_t dataBytes = 0;
        const auto sizeAt = chunk.size() - trailerNameBytes - sizeBytes;
        for (std::size_t i = 0; i < sizeBytes; ++i)
            dataBytes |= std::uint64_t{chunk[sizeAt + i]} << (8 * i);
        const auto trailerBytes = 2 * sizeBytes + trailerNameBytes + dataBytes;
        if (trailerBytes > chunk.size())
            return {chunk, {}};
        const auto trailerAt = chunk.end() - static_cast<std::ptrdiff_t>(trailerBytes);
        return {Chunk(chunk.begin(), trailerAt), Chunk(trailerAt, chunk.end())};
    }

    // A state as hosts hand them back, often damaged on the way. Only the plug-in's own part: a wrapping
    // damaged beyond what the hosting's own parsers take is the host's affair.
    void restoreDamaged(Instance& instance)
    {
        const auto& format = *instance.hosting->format;
        auto [chunk, trailer] = someChunk(instance);
        switch (dice.between(0, 3))
        {
            case 0: break;
            case 1: chunk = damagedBytes(dice, chunk); break;
            case 2: chunk = cutText(dice, chunk); break;
            default: chunk = editedText(dice, chunk); break;
        }
        chunk.insert(chunk.end(), trailer.begin(), trailer.end());
        setState(instance, format.wrap(chunk, someState(instance)), "a saved state, maybe damaged");
    }

    // A state saved and restored as it is, often holding values no control can set: into another instance
    // of the same format, or into the same one after its values changed.
    void saveAndRestore(Instance& source)
    {
        const auto& parameters = source.plugin->getParameters();
        if (!skips.hostileSaves)
            for (int count = dice.between(0, 3); count > 0; --count)
            {
                const int index = dice.between(0, numPluginParameters - 1);
                const float value = dice.pick(extremeValues);
                call("setValue " + std::to_string(index) + " " + std::to_string(value) + " before a save",
                     [&] { parameters.getUnchecked(index)->setValue(value); });
                if (!isCleanValue(value))
                    source.clean = false;
            }
        const auto saved = stateOf(source);
        const auto& format = *source.hosting->format;
        const bool withinRange = valuesAreClean(source);

        auto* target = &source;
        for (auto& slot : instances)
            if (&slot != &source && slot.plugin != nullptr && slot.hosting == source.hosting &&
                dice.chance(0.7))
                target = &slot;
        slotInUse = static_cast<int>(target - instances.data());
        if (target == &source)
            for (int index = 0; index < numPluginParameters; ++index)
                call("setValue " + std::to_string(index) + " before a restore",
                     [&] { parameters.getUnchecked(index)->setValue(dice.unit()); });
        setState(*target, saved, "a saved state");
        const auto savedChunk = format.chunkOf(saved);
        const auto restored = carriedText(format, format.chunkOf(stateOf(*target)), savedChunk);
        const auto expected = carriedText(format, savedChunk, savedChunk);
        if (restored != expected && (withinRange || !skips.hostileSaves))
            fail("a state the plug-in wrote did not restore exactly: saved " + expected + " restored " +
                 restored);
    }

    // A state the plug-in must refuse whole: the settings stay as they were.
    template <typename Make> void restoreUnchanging(Instance& instance, const std::string& what, Make&& make)
    {
        const auto& format = *instance.hosting->format;
        const auto before = stateOf(instance);
        const auto chunk = make(instance);
        setState(instance, format.wrap(chunk, before), what);
        const auto after = stateOf(instance);
        if (stateText(format.chunkOf(after)) != stateText(format.chunkOf(before)))
            fail(what + " changed the settings: " + stateText(format.chunkOf(before)) + " became " +
                 stateText(format.chunkOf(after)));
    }

    // A VST3 component state whose trailer claims more data than there is.
    void restoreDamagedTrailer(Instance& instance)
    {
        restoreUnchanging(instance, "a VST3 state whose trailer claims more data than there is",
                          [this](Instance& target)
                          {
                              auto [chunk, trailer] = someChunk(target);
                              if (trailer.empty())
                                  return chunk;
                              // Sometimes the trailer alone, without the plug-in's chunk before it.
                              if (dice.chance(0.2))
                                  chunk.clear();
                              chunk.insert(chunk.end(), trailer.begin(), trailer.end());
                              const auto sizeAt = chunk.size() - trailerNameBytes - sizeBytes;
                              const std::uint64_t before = sizeAt;
                              const std::uint64_t claimed = dice.pick(std::array<std::uint64_t, 7>{
                                  before + 1, before + 8,
                                  before + 1 + static_cast<std::uint64_t>(dice.between(0, 100000)),
                                  0x7fffffffull, 0x100000000ull, 0x8000000000000000ull, ~std::uint64_t{0}});
                              for (std::size_t i = 0; i < sizeBytes; ++i)
                                  chunk[sizeAt + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
                              return chunk;
                          });
    }

    // Turns the message loop, as a host's user-interface thread does between calls.
    void settle()
    {
        call("message loop",
             []
             {
                 for (int message = 0; message < 100 && juce::dispatchNextMessageOnSystemQueue(true);
                      ++message)
                 {
                 }
             });
    }

    const Skips skips;
    Dice dice;
    CallLog log;
    std::array<Hosting, formats.size()> hostings;
    std::array<Instance, maxInstances> instances;
    std::array<std::vector<float>, maxChannels> samples;
    int slotInUse = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const auto options =
        parseOptions(argc, argv, [](const std::string&, const std::string&) { return false; });
    if (!options)
    {
        std::fprintf(stderr, "usage: %s [--calls N] [--seed S] [--skip %s] [--trace]\n", argv[0], skipNames);
        return 64;
    }
    const std::uint64_t seed = options->chosenSeed();
    reportCrashes();

    int result = 0;
    runOnThread(
        hostThreadStackBytes,
        [&]
        {
            // Bundles installed for the user must not stand in for the ones under test: a home of its
            // own, whose ~/.lv2 holds the bundle under test, as LV2 hosts find bundles.
            const juce::TemporaryFile home;
            const auto folder = home.getFile();
            folder.getChildFile(".lv2").createDirectory();
            setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
            juce::File(TESSARY_LV2_BUNDLE).createSymbolicLink(folder.getChildFile(".lv2/Tessary.lv2"), true);
            {
                const juce::ScopedJuceInitialiser_GUI framework;
                FormatFuzzer fuzzer(seed, options->trace, options->skips);
                if (!fuzzer.findBundles())
                {
                    result = 70;
                    return;
                }
                const int failures = fuzzer.run(options->calls);
                std::printf("%ld calls, %d failures (seed %llu); longest call %s\n", fuzzer.callsMade(),
                            failures, static_cast<unsigned long long>(seed), fuzzer.longestCall().c_str());
                result = failures == 0 ? 0 : 1;
            }
            folder.deleteRecursively();
        });
    return result;
}
