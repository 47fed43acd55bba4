// A hostile host: drives every entry of the built module with seeded random calls, as a host may legally
// make them, and fails on a hang, on a crash (the process dies) or on non-finite output from an instance
// that has only been given finite input within ±1 and parameters within 0..1 since it was last resumed.
//
//   module_fuzzer [--calls N] [--seed S] [--module PATH] [--trace]
//
// The seed is printed first; the same seed replays the same calls, and --trace lists them as they are made.
// Pointers are what a real host passes: null, or a valid object of the type and size the request expects.

#include "tools/host/Vst2Host.h"
#include "tools/host/XvfbServer.h"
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
constexpr auto hangAfter = std::chrono::seconds(1);
constexpr std::uint32_t chunkMagic = 0x21324356; // the framework's binary wrapper around XML

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float subnormal = std::numeric_limits<float>::denorm_min();
constexpr float floatMax = std::numeric_limits<float>::max();

// The call in progress, for the watchdog; its description is kept under the lock, outside the call.
class Watchdog
{
public:
    explicit Watchdog(std::uint64_t seedToReport) : seed(seedToReport), thread([this] { watch(); }) {}
    ~Watchdog()
    {
        stopping = true;
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void begin(long number, std::string what)
    {
        {
            const std::lock_guard<std::mutex> lock(descriptionLock);
            description = std::move(what);
            callNumber = number;
        }
        startedNanoseconds.store(now(), std::memory_order_release);
    }

    // Ends the call in progress, keeping the longest any call has taken and what it was.
    void end()
    {
        const auto started = startedNanoseconds.exchange(0, std::memory_order_acq_rel);
        const auto duration = now() - started;
        if (duration > longestNanoseconds)
        {
            longestNanoseconds = duration;
            longestCall = current();
        }
    }

    // The call that is running, for reports of other failures.
    std::string current()
    {
        const std::lock_guard<std::mutex> lock(descriptionLock);
        return "call " + std::to_string(callNumber) + ": " + description;
    }

    // The longest call so far, in milliseconds, and what it was.
    std::string longest() const
    {
        return std::to_string(static_cast<double>(longestNanoseconds.load()) / 1e6) + " ms, " + longestCall;
    }

private:
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void watch()
    {
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(hangAfter).count();
        while (!stopping)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto started = startedNanoseconds.load(std::memory_order_acquire);
            if (started != 0 && now() - started > limit)
            {
                std::fprintf(stderr, "HANG: %s did not return within a second (seed %llu)\n",
                             current().c_str(), static_cast<unsigned long long>(seed));
                std::fflush(stderr);
                std::_Exit(2);
            }
        }
    }

    const std::uint64_t seed;
    std::mutex descriptionLock;
    std::string description;
    long callNumber = 0;
    std::atomic<std::int64_t> startedNanoseconds{0};
    std::atomic<std::int64_t> longestNanoseconds{0};
    std::string longestCall;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

bool isCleanValue(float value)
{
    return value >= 0.0f && value <= 1.0f;
}

bool isCleanSample(float sample)
{
    return std::isfinite(sample) && std::fabs(sample) <= 1.0f;
}

// One instance as the host tracks it.
struct Instance
{
    std::unique_ptr<Vst2Plugin> plugin;
    int channels = 2;
    bool resumed = false;
    // Only finite input within ±1 and parameters within 0..1 since the last resume.
    bool clean = true;
};

class Fuzzer
{
public:
    Fuzzer(const Vst2Module& moduleToDrive, std::uint64_t seedToUse, bool traceCalls)
        : module(moduleToDrive), seed(seedToUse), trace(traceCalls), random(seedToUse), watchdog(seedToUse)
    {
        for (auto& channel : inputs)
            channel.resize(maxBlockSize + guardSamples);
        for (auto& channel : outputs)
            channel.resize(maxBlockSize + guardSamples);
    }

    // Returns the number of failures found (the first hang ends the process).
    int run(long calls)
    {
        for (callNumber = 0; callNumber < calls && failures == 0; ++callNumber)
            step();
        for (auto& slot : instances)
        {
            slotInUse = static_cast<int>(&slot - instances.data());
            if (slot.plugin != nullptr)
                call("effClose at the end", [&] { slot.plugin.reset(); });
        }
        return failures;
    }

    long callsMade() const { return callNumber; }
    std::string longestCall() const { return watchdog.longest(); }

private:
    template <typename Call> void call(std::string what, Call&& body)
    {
        what = "instance " + std::to_string(slotInUse) + ": " + what;
        if (trace)
            std::fprintf(stderr, "%ld %s\n", callNumber, what.c_str());
        watchdog.begin(callNumber, std::move(what));
        body();
        watchdog.end();
    }

    void fail(const std::string& what)
    {
        std::fprintf(stderr, "FAILURE at %s: %s (seed %llu)\n", watchdog.current().c_str(), what.c_str(),
                     static_cast<unsigned long long>(seed));
        ++failures;
    }

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(random); }
    float unit() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(random); }
    template <typename T, std::size_t n> T pick(const std::array<T, n>& choices)
    {
        return choices[static_cast<std::size_t>(between(0, static_cast<int>(n) - 1))];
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
        else
            dispatch(instance);
    }

    int liveInstances() const
    {
        int count = 0;
        for (const auto& slot : instances)
            count += slot.plugin != nullptr ? 1 : 0;
        return count;
    }

    Instance& randomInstance()
    {
        for (;;)
        {
            slotInUse = between(0, static_cast<int>(maxInstances) - 1);
            auto& slot = instances[static_cast<std::size_t>(slotInUse)];
            if (slot.plugin != nullptr)
                return slot;
        }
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

    float parameterValue()
    {
        static constexpr std::array<float, 14> extremes{0.0f,     1.0f,  nan,   inf,    -inf,
                                                        -1.0f,    2.0f,  1e30f, -1e30f, subnormal,
                                                        floatMax, -0.0f, 0.5f,  1.0001f};
        return chance(0.7) ? unit() : pick(extremes);
    }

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

    float sampleFor(int signal, int i)
    {
        switch (signal)
        {
            case 0: return 0.0f;
            case 1: return unit() * 2.0f - 1.0f;
            case 2: return (i % 2 == 0 ? 1.0f : -1.0f) * subnormal * static_cast<float>(between(1, 1000));
            case 3: return i % 100 == 0 ? 1.0f : 0.0f;
            case 4: return chance(0.5) ? 1e30f : -floatMax;
            case 5: return chance(0.01) ? nan : unit() - 0.5f;
            case 6: return chance(0.01) ? (chance(0.5) ? inf : -inf) : unit() - 0.5f;
            default: return unit() * 4.0f - 2.0f;
        }
    }

    void fillInput(std::vector<float>& channel, int numSamples)
    {
        const int signal = between(0, 7);
        // Silence and clean noise most of the time, so the finite-output check has clean instances to look
        // at.
        const int chosen = chance(0.85) ? between(0, 3) : signal;
        signals += std::to_string(chosen);
        for (int i = 0; i < numSamples; ++i)
            channel[static_cast<std::size_t>(i)] = sampleFor(chosen, i);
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
        for (int channel = 0; channel < instance.channels; ++channel)
        {
            const auto index = static_cast<std::size_t>(channel);
            const float* in =
                noInputs || inputPointers[index] == nullptr ? outputs[index].data() : inputPointers[index];
            for (int i = 0; i < numSamples; ++i)
                if (!isCleanSample(in[i]))
                {
                    instance.clean = false;
                    break;
                }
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
        if (!instance.clean)
            return;
        for (int channel = 0; channel < instance.channels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                if (!std::isfinite(outputs[static_cast<std::size_t>(channel)][static_cast<std::size_t>(i)]))
                    return fail("non-finite output at frame " + std::to_string(i) + " of channel " +
                                std::to_string(channel) + " from an instance given only clean input; " +
                                parameterValues(instance));
    }

    float sampleRate()
    {
        static constexpr std::array<float, 14> rates{0.0f,     1.0f,     8000.0f,  22050.0f,  44100.0f,
                                                     48000.0f, 88200.0f, 96000.0f, 192000.0f, 1e7f,
                                                     nan,      inf,      -inf,     -44100.0f};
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
        static constexpr std::array<float, 8> values{0.0f, 1.0f, -1.0f, nan, inf, -inf, 1e30f, subnormal};
        return chance(0.5) ? pick(values) : unit();
    }

    // A chunk as hosts hand them back: one the module gave out, often damaged on the way.
    std::vector<std::uint8_t> chunk()
    {
        std::vector<std::uint8_t> data;
        if (!savedChunks.empty())
            data =
                savedChunks[static_cast<std::size_t>(between(0, static_cast<int>(savedChunks.size()) - 1))];
        switch (between(0, 6))
        {
            case 0: break;
            case 1:
                if (!data.empty())
                    data.resize(static_cast<std::size_t>(between(0, static_cast<int>(data.size()))));
                break;
            case 2:
                for (int flips = between(1, 8); flips > 0 && !data.empty(); --flips)
                    data[static_cast<std::size_t>(between(0, static_cast<int>(data.size()) - 1))] ^=
                        static_cast<std::uint8_t>(1 << between(0, 7));
                break;
            case 3:
                data.resize(static_cast<std::size_t>(between(0, 600)));
                for (auto& byte : data)
                    byte = static_cast<std::uint8_t>(between(0, 255));
                break;
            case 4: data = cutText(data); break;
            default: data = wrapText(editedText(data)); break;
        }
        return data;
    }

    static std::string textOf(const std::vector<std::uint8_t>& data)
    {
        constexpr std::size_t headerBytes = 8;
        if (data.size() <= headerBytes)
            return {};
        std::string text(data.begin() + headerBytes, data.end());
        return text.substr(0, text.find('\0'));
    }

    // The framework's wrapper: magic, byte count of the text, the text and its terminator.
    static std::vector<std::uint8_t> wrapText(const std::string& text)
    {
        std::vector<std::uint8_t> data(8);
        const auto size = static_cast<std::uint32_t>(text.size() + 1);
        std::memcpy(data.data(), &chunkMagic, 4);
        std::memcpy(data.data() + 4, &size, 4);
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
        return data;
    }

    // The text cut short, a stray byte after it, and the header's length made to agree.
    std::vector<std::uint8_t> cutText(const std::vector<std::uint8_t>& data)
    {
        const auto text = textOf(data);
        auto cut = text.substr(0, static_cast<std::size_t>(between(0, static_cast<int>(text.size()))));
        cut.push_back(static_cast<char>(pick(std::array<int, 6>{0xe1, 0xc3, 0xf0, 0xff, 0x80, '<'})));
        auto wrapped = wrapText(cut);
        if (chance(0.5))
            wrapped.pop_back(); // without its terminator
        return wrapped;
    }

    // A value or switch replaced by something a damaged or foreign project may hold.
    std::string editedText(const std::vector<std::uint8_t>& data)
    {
        auto text = textOf(data);
        static constexpr std::array<const char*, 12> replacements{
            "nan", "inf", "-inf", "1e30", "-0.5", "2", "", "1e-45", "0x10", "1", "0", "\xe1\x80"};
        const auto at = text.find(chance(0.8) ? "value=\"" : "ed=\"");
        if (at == std::string::npos)
            return text;
        const auto start = text.find('"', at) + 1;
        const auto end = text.find('"', start);
        if (end == std::string::npos)
            return text;
        return text.replace(start, end - start, pick(replacements));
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
    const std::uint64_t seed;
    const bool trace;
    std::mt19937_64 random;
    Watchdog watchdog;
    std::array<Instance, maxInstances> instances;
    std::array<std::vector<float>, maxChannelPointers> inputs, outputs;
    std::vector<std::vector<std::uint8_t>> savedChunks;
    std::string signals;
    long callNumber = 0;
    int slotInUse = 0;
    int failures = 0;
};

struct Options
{
    long calls = 100000;
    std::optional<std::uint64_t> seed;
    std::string modulePath = TESSARY_MODULE_PATH;
    bool trace = false;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--trace")
        {
            options.trace = true;
            continue;
        }
        if (i + 1 == argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (name == "--calls")
            options.calls = std::stol(value);
        else if (name == "--seed")
            options.seed = std::stoull(value);
        else if (name == "--module")
            options.modulePath = value;
        else
            return std::nullopt;
    }
    return options;
}
} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options)
    {
        std::fprintf(stderr, "usage: %s [--calls N] [--seed S] [--module PATH] [--trace]\n", argv[0]);
        return 64;
    }
    const std::uint64_t seed =
        options->seed.value_or(std::random_device{}() * 0x100000000ull + std::random_device{}());
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    // Editor requests come from a host without a display. Without DISPLAY the framework would try :0, so it
    // names one that cannot exist. Fonts from one fixed folder, as in the editor tests.
    setenv("DISPLAY", "no-display", 1);
    tessary::host::pinFontFolder();

    const Vst2Module module(options->modulePath);
    Fuzzer fuzzer(module, seed, options->trace);
    const int failures = fuzzer.run(options->calls);
    std::printf("%ld calls, %d failures (seed %llu); longest call %s\n", fuzzer.callsMade(), failures,
                static_cast<unsigned long long>(seed), fuzzer.longestCall().c_str());
    return failures == 0 ? 0 : 1;
}
