// A hostile host: drives every entry of the built module with seeded random calls, as a host may legally
// make them, from a thread with a small stack. It fails on a hang, on a crash (the process dies), on
// non-finite output from an instance that has only been given input within ±1 and parameters within 0..1
// since it was last resumed (a NaN or infinite sample may spoil its own block, never a later one), on a
// state the plug-in wrote that does not restore exactly, and on a state nested deeper than the plug-in
// writes that changes anything.
//
//   module_fuzzer [--calls N] [--seed S] [--module PATH] [--skip nesting,hostile-saves,nonfinite-input]
//                 [--trace]
//
// The seed is printed first; the same seed replays the same calls, and --trace lists them as they are made.
// --skip leaves out the nested states, the saves of values outside 0..1, or the check after non-finite input.
// Pointers are what a real host passes: null, or a valid object of the type and size the request expects.

#include "testing/Vst2Host.h"
#include "testing/XvfbServer.h"
#include "tests/fuzz/FuzzSupport.h"
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using tessary::host::HostSettings;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using namespace tessary::fuzz;

constexpr int numParameters = 11;
constexpr int maxBlockSize = 16384;
// Samples past the end of the block that the plug-in must leave alone.
constexpr int guardSamples = 16;
constexpr int maxChannelPointers = 8;
constexpr std::size_t maxInstances = 4;
// Room for the largest structure a request of the interface fills or reads.
constexpr std::size_t scratchBytes = 4096;
// Texts are cut within this many bytes; hosts give bigger buffers than that.
constexpr std::size_t textLimit = 64;
constexpr std::size_t textBufferBytes = 256;
constexpr unsigned char untouched = 0xa5;
constexpr float guardValue = 12345.0f;

// One instance as the host tracks it.
struct Instance
{
    std::unique_ptr<Vst2Plugin> plugin;
    int channels = 2;
    bool resumed = false;
    // Only input within ±1 (NaN and infinite samples aside) and parameters within 0..1 since the last
    // resume.
    bool clean = true;
    // A NaN or infinite sample came in since the last resume.
    bool hadNonfiniteInput = false;
};

class Fuzzer
{
public:
    Fuzzer(const Vst2Module& moduleToDrive, std::uint64_t seedToUse, bool traceCalls, Skips skipped)
        : module(moduleToDrive), skips(skipped), dice(seedToUse), log(seedToUse, traceCalls)
    {
        for (auto& channel : inputs)
            channel.resize(maxBlockSize + guardSamples);
        for (auto& channel : outputs)
            channel.resize(maxBlockSize + guardSamples);
    }

    // Returns the number of failures found (the first hang ends the process).
    int run(long calls)
    {
        log.runSteps(calls, [this] { step(); });
        for (auto& slot : instances)
        {
            slotInUse = static_cast<int>(&slot - instances.data());
            if (slot.plugin != nullptr)
                call("effClose at the end", [&] { slot.plugin.reset(); });
        }
        return log.failures();
    }

    long callsMade() const { return log.steps(); }
    std::string longestCall() const { return log.longestCall(); }

private:
    template <typename Call> void call(std::string what, Call&& body)
    {
        what = "instance " + std::to_string(slotInUse) + ": " + what;
        log.call(std::move(what), std::forward<Call>(body));
    }

    void fail(const std::string& what) { log.fail(what); }

    int between(int low, int high) { return dice.between(low, high); }
    bool chance(double probability) { return dice.chance(probability); }
    float unit() { return dice.unit(); }
    template <typename T, std::size_t n> T pick(const std::array<T, n>& choices)
    {
        return dice.pick(choices);
    }

    void step()
    {
        const int live = liveInstances();
        if (live == 0 || (live < static_cast<int>(maxInstances) && chance(0.005)))
            return openInstance();
        auto& instance = randomInstance();
        const int kind = between(0, 99);
        if (kind < 1)
            closeInstance(instance);
        else if (kind < 36)
            process(instance);
        else if (kind < 50)
            setParameter(instance);
        else if (kind < 54)
            getParameter(instance);
        else if (kind < 57)
            exchangeState(instance);
        else
            dispatch(instance);
    }

    int liveInstances() const { return tessary::fuzz::liveInstances(instances); }

    Instance& randomInstance()
    {
        slotInUse = randomLiveSlot(dice, instances);
        return instances[static_cast<std::size_t>(slotInUse)];
    }

    void openInstance()
    {
        for (auto& slot : instances)
        {
            slotInUse = static_cast<int>(&slot - instances.data());
            if (slot.plugin != nullptr)
                continue;
            HostSettings settings;
            settings.entryName = chance(0.5) ? "VSTPluginMain" : "main";
            // Now and then a host too old to answer its version: no instance, and nothing else changes.
            settings.version = chance(0.05) ? 0 : 2400;
            call(std::string("open through ") + settings.entryName,
                 [&] { slot.plugin = std::make_unique<Vst2Plugin>(module, settings); });
            if (!slot.plugin->isLoaded())
            {
                if (settings.version != 0)
                    fail("a host that answers its version got no instance");
                slot.plugin.reset();
                return;
            }
            slot.channels = 2;
            slot.resumed = false;
            slot.clean = true;
            slot.hadNonfiniteInput = false;
            return;
        }
    }

    void closeInstance(Instance& instance)
    {
        call("effClose", [&] { instance.plugin->close(); });
        instance.plugin.reset();
    }

    // What the host knows after a resume: clean as long as every parameter reads back within 0..1.
    void markResumed(Instance& instance)
    {
        instance.resumed = true;
        instance.clean = parametersAreClean(instance);
        instance.hadNonfiniteInput = false;
    }

    bool parametersAreClean(Instance& instance)
    {
        for (int index = 0; index < numParameters; ++index)
            if (!isCleanValue(instance.plugin->getParameter(index)))
                return false;
        return true;
    }

    std::string parameterValues(Instance& instance)
    {
        std::string values = "parameters";
        for (int index = 0; index < numParameters; ++index)
            values += " " + std::to_string(instance.plugin->getParameter(index));
        return values;
    }

    float parameterValue() { return chance(0.7) ? unit() : pick(extremeValues); }

    int parameterIndex()
    {
        static constexpr std::array<int, 6> outside{
            -1, 11, 12, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
        return chance(0.9) ? between(0, numParameters - 1) : pick(outside);
    }

    void setParameter(Instance& instance)
    {
        const int index = parameterIndex();
        const float value = parameterValue();
        call("setParameter " + std::to_string(index) + " " + std::to_string(value),
             [&] { instance.plugin->setParameter(index, value); });
        if (index >= 0 && index < numParameters && !isCleanValue(value))
            instance.clean = false;
    }

    void getParameter(Instance& instance)
    {
        const int index = parameterIndex();
        float value = 0.0f;
        call("getParameter " + std::to_string(index), [&] { value = instance.plugin->getParameter(index); });
        if ((index < 0 || index >= numParameters) && value != 0.0f)
            fail("a parameter outside the table reads " + std::to_string(value));
    }

    void fillInput(std::vector<float>& channel, int numSamples)
    {
        signals += std::to_string(fillSignal(dice, channel.data(), numSamples));
    }

    int blockSize()
    {
        switch (between(0, 3))
        {
            case 0: return between(0, 64);
            case 1: return between(0, 1024);
            case 2: return pick(std::array<int, 8>{0, 1, 64, 512, 1024, 4096, 8192, maxBlockSize});
            default: return between(0, maxBlockSize);
        }
    }

    void process(Instance& instance)
    {
        const int numSamples = blockSize();
        const bool inPlace = chance(0.2);
        const bool noInputs = chance(0.03);
        std::array<float*, maxChannelPointers> inputPointers{};
        std::array<float*, maxChannelPointers> outputPointers{};
        signals.clear();
        for (std::size_t channel = 0; channel < maxChannelPointers; ++channel)
        {
            outputPointers[channel] = outputs[channel].data();
            inputPointers[channel] = inPlace ? outputs[channel].data() : inputs[channel].data();
            // A host that has no input for a channel passes null: the output is processed as it stands.
            if (chance(0.01))
                inputPointers[channel] = nullptr;
            if (inputPointers[channel] != nullptr)
                fillInput(inPlace ? outputs[channel] : inputs[channel], numSamples);
            std::fill_n(outputs[channel].begin() + numSamples, guardSamples, guardValue);
        }

        if (!instance.resumed)
            markResumed(instance); // the module prepares itself for a block that comes without a resume
        // A NaN or infinite sample may spoil its own block, never a later one: it leaves the instance clean.
        bool nonfiniteInput = false;
        for (int channel = 0; channel < instance.channels; ++channel)
        {
            const auto index = static_cast<std::size_t>(channel);
            const float* in =
                noInputs || inputPointers[index] == nullptr ? outputs[index].data() : inputPointers[index];
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite(in[i]) && !skips.nonfiniteInput)
                    nonfiniteInput = true;
                else if (!isCleanSample(in[i]))
                    instance.clean = false;
        }

        call("processReplacing " + std::to_string(numSamples) + " frames, " +
                 std::to_string(instance.channels) + " channels, signals " + signals +
                 (inPlace ? " in place" : "") + (noInputs ? " no inputs" : ""),
             [&]
             {
                 instance.plugin->processReplacing(noInputs ? nullptr : inputPointers.data(),
                                                   outputPointers.data(), numSamples);
             });

        for (std::size_t channel = 0; channel < maxChannelPointers; ++channel)
            for (int i = numSamples; i < numSamples + guardSamples; ++i)
                if (outputs[channel][static_cast<std::size_t>(i)] != guardValue)
                    return fail("processReplacing wrote past the end of the block");
        const bool hadNonfiniteInput = instance.hadNonfiniteInput;
        instance.hadNonfiniteInput = hadNonfiniteInput || nonfiniteInput;
        if (!instance.clean || nonfiniteInput)
            return;
        for (int channel = 0; channel < instance.channels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite(outputs[static_cast<std::size_t>(channel)][static_cast<std::size_t>(i)]))
                    return fail(
                        "non-finite output at frame " + std::to_string(i) + " of channel " +
                        std::to_string(channel) + " from an instance given only clean input" +
                        (hadNonfiniteInput ? " since an earlier block's NaN or infinite sample; " : "; ") +
                        parameterValues(instance));
    }

    float sampleRate()
    {
        static constexpr std::array<float, 14> rates{0.0f,       1.0f,     8000.0f,   22050.0f,  44100.0f,
                                                     48000.0f,   88200.0f, 96000.0f,  192000.0f, 1e7f,
                                                     notANumber, infinity, -infinity, -44100.0f};
        return chance(0.8) ? pick(rates) : static_cast<float>(between(1, 384000));
    }

    std::intptr_t anyValue()
    {
        static constexpr std::array<std::intptr_t, 9> values{0,
                                                             1,
                                                             -1,
                                                             2,
                                                             1024,
                                                             0x7fffffff,
                                                             -0x7fffffff - 1,
                                                             std::numeric_limits<std::intptr_t>::max(),
                                                             std::numeric_limits<std::intptr_t>::min()};
        return chance(0.5) ? pick(values) : between(-100000, 100000);
    }

    float anyOpt()
    {
        static constexpr std::array<float, 8> values{0.0f,     1.0f,      -1.0f, notANumber,
                                                     infinity, -infinity, 1e30f, subnormal};
        return chance(0.5) ? pick(values) : unit();
    }

    // A chunk as hosts hand them back: one the module gave out, often damaged on the way.
    Chunk chunk()
    {
        Chunk data;
        if (!savedChunks.empty())
            data = dice.pickFrom(savedChunks);
        switch (between(0, 4))
        {
            case 0: return data;
            case 1:
            case 2: return damagedBytes(dice, data);
            case 3: return cutText(dice, data);
            default: return editedText(dice, data);
        }
    }

    // The states a host moves between instances: one saved and restored as it is, often holding values no
    // control can set, or one nested deeper than the plug-in writes.
    void exchangeState(Instance& source)
    {
        if (!skips.nesting && chance(0.3))
            return restoreNested(source);
        if (!skips.hostileSaves)
            for (int count = between(0, 3); count > 0; --count)
            {
                const int index = between(0, numParameters - 1);
                const float value = pick(extremeValues);
                call("setParameter " + std::to_string(index) + " " + std::to_string(value) + " before a save",
                     [&] { source.plugin->setParameter(index, value); });
                if (!isCleanValue(value))
                    source.clean = false;
            }
        const bool withinRange = parametersAreClean(source);
        Chunk saved;
        call("effGetChunk to save", [&] { saved = source.plugin->getChunk(false); });

        auto& target = randomInstance();
        // Into the instance it came from, that instance is changed first, so a state it refuses shows.
        if (&target == &source)
            for (int index = 0; index < numParameters; ++index)
                call("setParameter " + std::to_string(index) + " before a restore",
                     [&] { target.plugin->setParameter(index, unit()); });
        call("effSetChunk of a saved state, " + std::to_string(saved.size()) + " bytes",
             [&] { target.plugin->setChunk(saved, false); });
        if (!parametersAreClean(target))
            target.clean = false;
        Chunk restored;
        call("effGetChunk after a restore", [&] { restored = target.plugin->getChunk(false); });
        if (restored != saved && (withinRange || !skips.hostileSaves))
            fail("a state the plug-in wrote did not restore exactly: saved " + textOf(saved) + " restored " +
                 textOf(restored));
    }

    void restoreNested(Instance& instance)
    {
        Chunk before;
        call("effGetChunk before a nested state", [&] { before = instance.plugin->getChunk(false); });
        const auto nested = nestedState(dice, savedChunks.empty() ? before : dice.pickFrom(savedChunks));
        call("effSetChunk of a state nested deeper than the plug-in writes, " +
                 std::to_string(nested.size()) + " bytes",
             [&] { instance.plugin->setChunk(nested, false); });
        Chunk after;
        call("effGetChunk after a nested state", [&] { after = instance.plugin->getChunk(false); });
        if (after != before)
            fail("a state nested deeper than the plug-in writes changed the settings: " + textOf(before) +
                 " became " + textOf(after));
    }

    void saveChunk(const void* data, std::intptr_t size)
    {
        constexpr std::size_t keep = 8;
        if (data == nullptr || size <= 0)
            return;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (savedChunks.size() < keep)
            savedChunks.emplace_back(bytes, bytes + size);
        else
            savedChunks[static_cast<std::size_t>(between(0, static_cast<int>(keep) - 1))].assign(
                bytes, bytes + size);
    }

    std::string randomText()
    {
        static constexpr std::array<const char*, 8> known{
            "receiveVstEvents", "sendVstMidiEvent",  "bypass", "plugAsChannelInsert", "", "\xff\xfe",
            "Tessary",          "receiveVstTimeInfo"};
        if (chance(0.5))
            return pick(known);
        std::string text(static_cast<std::size_t>(between(0, 300)), ' ');
        for (auto& c : text)
            c = static_cast<char>(between(1, 255));
        return text;
    }

    void checkText(const std::array<unsigned char, textBufferBytes>& buffer, int opcode)
    {
        bool terminated = buffer[0] == untouched;
        for (std::size_t i = 0; i < textLimit && !terminated; ++i)
            terminated = buffer[i] == 0;
        if (!terminated)
            fail("text of request " + std::to_string(opcode) + " not terminated within 64 bytes");
        for (std::size_t i = textLimit; i < buffer.size(); ++i)
            if (buffer[i] != untouched)
                return fail("text of request " + std::to_string(opcode) + " written past 64 bytes");
    }

    vst2::VstSpeakerArrangement arrangement()
    {
        vst2::VstSpeakerArrangement result{};
        result.numChannels = pick(std::array<int, 5>{0, 1, 2, 8, 2});
        result.type = pick(std::array<int, 4>{-1, vst2::kSpeakerArrMono, vst2::kSpeakerArrStereo, 0x7f});
        return result;
    }

    void dispatch(Instance& instance)
    {
        int opcode = between(0, 80);
        if (chance(0.05))
            opcode = pick(std::array<int, 5>{-1, 81, 1000, std::numeric_limits<int>::max(),
                                             std::numeric_limits<int>::min()});
        // Requests of the host's main work are weighted up, so the state they build gets exercised.
        if (chance(0.35))
            opcode = pick(std::array<int, 12>{
                vst2::effSetSampleRate, vst2::effSetBlockSize, vst2::effMainsChanged, vst2::effMainsChanged,
                vst2::effEditGetRect, vst2::effEditOpen, vst2::effEditClose, vst2::effEditIdle,
                vst2::effGetChunk, vst2::effSetChunk, vst2::effSetChunk, vst2::effSetSpeakerArrangement});
        if (opcode == vst2::effClose)
            return closeInstance(instance);

        std::int32_t index = chance(0.7) ? between(-1, 12) : static_cast<std::int32_t>(anyValue());
        std::intptr_t value = anyValue();
        float opt = anyOpt();
        void* ptr = nullptr;
        const bool passNull = chance(0.1);

        alignas(std::max_align_t) std::array<unsigned char, scratchBytes> scratch{};
        std::array<unsigned char, textBufferBytes> text{};
        text.fill(untouched);
        std::string textIn;
        std::vector<std::uint8_t> chunkData;
        vst2::VstSpeakerArrangement inputArrangement{}, outputArrangement{};
        bool isTextOut = false;

        switch (opcode)
        {
            case vst2::effSetProgramName:
            case vst2::effString2Parameter:
            case vst2::effCanDo:
                textIn = randomText();
                ptr = textIn.data();
                break;
            case vst2::effGetProgramName:
            case vst2::effGetParamLabel:
            case vst2::effGetParamDisplay:
            case vst2::effGetParamName:
            case vst2::effGetProgramNameIndexed:
            case 46: // error text
            case vst2::effGetEffectName:
            case vst2::effGetVendorString:
            case vst2::effGetProductString:
            case 70: // next shell plug-in's name
                ptr = text.data();
                isTextOut = true;
                break;
            case vst2::effSetSampleRate: opt = sampleRate(); break;
            case vst2::effSetBlockSize: value = chance(0.8) ? blockSize() : anyValue(); break;
            case vst2::effMainsChanged: value = chance(0.9) ? between(0, 1) : anyValue(); break;
            case vst2::effEditOpen:
                // No display, so no window a host could name: none, or an id that means nothing here.
                ptr = chance(0.5) ? nullptr : reinterpret_cast<void*>(std::uintptr_t{0x400001});
                break;
            case vst2::effSetChunk:
                chunkData = chunk();
                ptr = chunkData.data();
                value = chance(0.9) ? static_cast<std::intptr_t>(chunkData.size())
                                    : between(-1, static_cast<int>(chunkData.size()));
                index = between(0, 1);
                break;
            case vst2::effSetSpeakerArrangement:
                inputArrangement = arrangement();
                outputArrangement = chance(0.7) ? inputArrangement : arrangement();
                value = reinterpret_cast<std::intptr_t>(&inputArrangement);
                ptr = &outputArrangement;
                break;
            case 69: // the arrangement the plug-in wants: two pointers out
                value = reinterpret_cast<std::intptr_t>(scratch.data());
                ptr = scratch.data() + sizeof(void*);
                break;
            default: ptr = scratch.data(); break;
        }
        if (passNull && opcode != vst2::effSetSpeakerArrangement)
            ptr = nullptr;
        if (passNull && opcode == vst2::effSetSpeakerArrangement && chance(0.5))
            value = 0;

        std::intptr_t result = 0;
        call("dispatcher opcode " + std::to_string(opcode) + " index " + std::to_string(index) + " value " +
                 std::to_string(value) + " opt " + std::to_string(opt) + (ptr == nullptr ? " null" : " ptr"),
             [&] { result = instance.plugin->dispatch(opcode, index, value, ptr, opt); });

        if (isTextOut && ptr != nullptr)
            checkText(text, opcode);
        switch (opcode)
        {
            case vst2::effMainsChanged:
                if (value != 0)
                    markResumed(instance);
                else
                    instance.resumed = false;
                break;
            case vst2::effGetChunk:
                if (ptr != nullptr)
                    saveChunk(*static_cast<void**>(ptr), result);
                break;
            case vst2::effSetChunk:
                if (!parametersAreClean(instance))
                    instance.clean = false;
                break;
            case vst2::effSetSpeakerArrangement:
                if (result != 0)
                    instance.channels = inputArrangement.numChannels;
                break;
            default: break;
        }
    }

    const Vst2Module& module;
    const Skips skips;
    Dice dice;
    CallLog log;
    std::array<Instance, maxInstances> instances;
    std::array<std::vector<float>, maxChannelPointers> inputs, outputs;
    std::vector<Chunk> savedChunks;
    std::string signals;
    int slotInUse = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string modulePath = TESSARY_MODULE_PATH;
    const auto options = parseOptions(argc, argv,
                                      [&](const std::string& name, const std::string& value)
                                      {
                                          if (name != "--module")
                                              return false;
                                          modulePath = value;
                                          return true;
                                      });
    if (!options)
    {
        std::fprintf(stderr, "usage: %s [--calls N] [--seed S] [--module PATH] [--skip %s] [--trace]\n",
                     argv[0], skipNames);
        return 64;
    }
    const std::uint64_t seed = options->chosenSeed();

    // Editor requests come from a host without a display. Without DISPLAY the framework would try :0, so it
    // names one that cannot exist. Fonts from one fixed folder, as in the editor tests.
    setenv("DISPLAY", "no-display", 1);
    tessary::host::pinFontFolder();

    reportCrashes();
    const Vst2Module module(modulePath);
    int failures = 0;
    runOnThread(hostThreadStackBytes,
                [&]
                {
                    Fuzzer fuzzer(module, seed, options->trace, options->skips);
                    failures = fuzzer.run(options->calls);
                    std::printf("%ld calls, %d failures (seed %llu); longest call %s\n", fuzzer.callsMade(),
                                failures, static_cast<unsigned long long>(seed),
                                fuzzer.longestCall().c_str());
                });
    return failures == 0 ? 0 : 1;
}
