// The module as a host sees it: loaded with dlopen, driven only through its entry points and descriptor.

#include "testing/BuiltModule.h"
#include "testing/PassThrough.h"
#include "testing/SmallStack.h"
#include "testing/StateChunks.h"
#include "testing/Vst2Host.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
using tessary::host::HostSettings;
using tessary::host::speakerArrangement;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;

using tessary::test::module;

class BindingTest : public ::testing::Test
{
protected:
    Vst2Plugin plugin{module()};
};

constexpr std::int32_t kessId = ('K' << 24) | ('E' << 16) | ('S' << 8) | 'S';

TEST(EntryPoints, BothNamesGiveTheSameDescriptor)
{
    for (const char* entryName : {"VSTPluginMain", "main"})
    {
        SCOPED_TRACE(entryName);
        HostSettings settings;
        settings.entryName = entryName;
        Vst2Plugin plugin(module(), settings);
        ASSERT_TRUE(plugin.isLoaded());
        const auto& effect = *plugin.effect();
        EXPECT_EQ(effect.magic, vst2::effectMagic);
        EXPECT_EQ(effect.numPrograms, 0);
        EXPECT_EQ(effect.numParams, 11);
        EXPECT_EQ(effect.numInputs, 2);
        EXPECT_EQ(effect.numOutputs, 2);
        EXPECT_EQ(effect.flags, 0x31);
        EXPECT_EQ(effect.initialDelay, 0);
        EXPECT_EQ(effect.uniqueID, kessId);
        EXPECT_EQ(effect.version, 0x10000);
        EXPECT_NE(effect.processReplacing, nullptr);
        EXPECT_EQ(effect.processDoubleReplacing, nullptr);
        EXPECT_NE(effect.setParameter, nullptr);
        EXPECT_NE(effect.getParameter, nullptr);
    }
}

TEST(EntryPoints, HostThatAnswersNoVersionGetsNoInstance)
{
    for (const char* entryName : {"VSTPluginMain", "main"})
    {
        SCOPED_TRACE(entryName);
        HostSettings settings;
        settings.version = 0;
        settings.entryName = entryName;
        const Vst2Plugin refused(module(), settings);
        EXPECT_FALSE(refused.isLoaded());
    }
    // The refusal leaves the module usable.
    const Vst2Plugin accepted(module());
    EXPECT_TRUE(accepted.isLoaded());
}

struct NumberRequest
{
    const char* what;
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
    std::intptr_t expected;
};

TEST_F(BindingTest, RequestsWithFixedAnswers)
{
    const NumberRequest requests[] = {
        {"vendor version", vst2::effGetVendorVersion, 0, 0, 0x10000},
        {"category is effect", vst2::effGetPlugCategory, 0, 0, 1},
        {"no tail stated", vst2::effGetTailSize, 0, 0, 0},
        {"current program", vst2::effGetProgram, 0, 0, 0},
        {"setting a program", vst2::effSetProgram, 0, 0, 0},
        {"host bypass refused", vst2::effSetBypass, 0, 1, 0},
        {"double precision refused", vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision64, 0},
        {"single precision answer", vst2::effSetProcessPrecision, 0, vst2::kVstProcessPrecision32, 0},
        {"events ignored", vst2::effProcessEvents, 0, 0, 0},
        {"first parameter automatable", vst2::effCanBeAutomated, 0, 0, 1},
        {"last parameter automatable", vst2::effCanBeAutomated, 10, 0, 1},
        {"interface version", vst2::effGetVstVersion, 0, 0, 2400},
        {"unknown request", 9999, 0, 0, 0},
    };
    for (const auto& request : requests)
        EXPECT_EQ(plugin.dispatch(request.opcode, request.index, request.value), request.expected)
            << request.what;
}

struct TextRequest
{
    std::int32_t opcode;
    std::int32_t index;
    const char* expected;
};

TEST_F(BindingTest, RequestsAnsweredWithText)
{
    const TextRequest requests[] = {
        {vst2::effGetEffectName, 0, "Tessary"},
        {vst2::effGetProductString, 0, "Tessary"},
        {vst2::effGetVendorString, 0, "KESSMARK"},
        {vst2::effGetParamName, 0, "ldelay"},
        {vst2::effGetParamName, 1, "lfeedback"},
        {vst2::effGetParamName, 7, "rpanorama"},
        {vst2::effGetParamName, 10, "delaystereo"},
        {vst2::effGetParamName, 11, ""},
        {vst2::effGetParamName, -1, ""},
        {vst2::effGetParamDisplay, 0, "0.50"},
        {vst2::effGetParamDisplay, 2, "0.40"},
        {vst2::effGetParamDisplay, 3, "0.00"},
        {vst2::effGetParamDisplay, 7, "1.00"},
        {vst2::effGetParamDisplay, 11, "0.00"},
        {vst2::effGetParamLabel, 0, ""},
        {vst2::effGetProgramName, 0, ""},
    };
    for (const auto& request : requests)
        EXPECT_EQ(plugin.text(request.opcode, request.index), request.expected)
            << "opcode " << request.opcode << " index " << request.index;

    EXPECT_EQ(plugin.dispatch(vst2::effGetProgramNameIndexed, 0), 0);
}

TEST_F(BindingTest, ProgramNameIsIgnored)
{
    // Whatever bytes the host's name holds: overlong and stray UTF-8 sequences read shorter than they are,
    // and a name copied by its decoded length would overrun its copy.
    const std::string padding(100000, 'a');
    for (const std::string& text : {std::string("My Program"), "\xc0\x80" + padding, "\xc1\x81\xe1" + padding,
                                    std::string("\xff\xfe\x80"), std::string()})
    {
        std::vector<char> name(text.begin(), text.end());
        name.push_back('\0');
        plugin.dispatch(vst2::effSetProgramName, 0, 0, name.data());
        EXPECT_EQ(plugin.text(vst2::effGetProgramName), "");
    }
}

TEST_F(BindingTest, NoMidiEitherWay)
{
    for (const char* feature : {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstMidiEvents",
                                "sendVstEvents", "sendVstMidiEvent", "sendVstMidiEvents"})
        EXPECT_EQ(plugin.dispatch(vst2::effCanDo, 0, 0, const_cast<char*>(feature)), -1) << feature;
    EXPECT_EQ(plugin.dispatch(vst2::effCanDo, 0, 0, nullptr), 0);
}

TEST_F(BindingTest, PinPropertiesForTwoChannels)
{
    for (const auto opcode : {vst2::effGetInputProperties, vst2::effGetOutputProperties})
    {
        for (int index = 0; index < 2; ++index)
        {
            vst2::VstPinProperties pin{};
            EXPECT_EQ(plugin.dispatch(opcode, index, 0, &pin), 1);
            EXPECT_EQ(std::string(pin.label), std::to_string(index + 1));
            EXPECT_EQ(std::string(pin.shortLabel), std::to_string(index + 1));
            EXPECT_EQ(pin.flags, vst2::kVstPinIsActive | vst2::kVstPinIsStereo);
        }
        vst2::VstPinProperties beyond{};
        EXPECT_EQ(plugin.dispatch(opcode, 2, 0, &beyond), 0);
    }
}

TEST_F(BindingTest, SpeakerArrangements)
{
    struct Case
    {
        int inputs;
        int outputs;
        std::intptr_t expected;
    };
    const Case cases[] = {{2, 1, 0}, {1, 2, 0}, {0, 0, 0}, {3, 3, 0}, {1, 1, 1}, {2, 2, 1}};
    for (const auto& c : cases)
    {
        auto in = speakerArrangement(c.inputs);
        auto out = speakerArrangement(c.outputs);
        EXPECT_EQ(
            plugin.dispatch(vst2::effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&in), &out),
            c.expected)
            << c.inputs << " in, " << c.outputs << " out";
        EXPECT_EQ(plugin.effect()->numInputs, 2);
        EXPECT_EQ(plugin.effect()->numOutputs, 2);
    }
}

TEST_F(BindingTest, RefusedArrangementKeepsTwoChannels)
{
    auto in = speakerArrangement(2);
    auto out = speakerArrangement(1);
    ASSERT_EQ(plugin.dispatch(vst2::effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&in), &out),
              0);
    vst2::VstPinProperties pin{};
    EXPECT_EQ(plugin.dispatch(vst2::effGetOutputProperties, 1, 0, &pin), 1);
}

TEST_F(BindingTest, MonoArrangementProcessesOneChannel)
{
    auto in = speakerArrangement(1);
    auto out = speakerArrangement(1);
    ASSERT_EQ(plugin.dispatch(vst2::effSetSpeakerArrangement, 0, reinterpret_cast<std::intptr_t>(&in), &out),
              1);
    vst2::VstPinProperties pin{};
    EXPECT_EQ(plugin.dispatch(vst2::effGetInputProperties, 1, 0, &pin), 0);

    plugin.start(44100.0f, 64);
    std::vector<float> input(64, 0.25f), output(64, -1.0f);
    float* inputs[] = {input.data()};
    float* outputs[] = {output.data()};
    plugin.processReplacing(inputs, outputs, 64);
    EXPECT_TRUE(
        std::all_of(output.begin(), output.end(), [](float sample) { return std::isfinite(sample); }));
}

TEST_F(BindingTest, ParametersThroughTheEntries)
{
    plugin.setParameter(0, 1.5f);
    EXPECT_EQ(plugin.getParameter(0), 1.5f);
    EXPECT_EQ(plugin.text(vst2::effGetParamDisplay, 0), "1.50");

    plugin.setParameter(11, 0.7f);
    plugin.setParameter(-1, 0.7f);
    EXPECT_EQ(plugin.getParameter(11), 0.0f);
    EXPECT_EQ(plugin.getParameter(-1), 0.0f);
    for (int index = 1; index < 11; ++index)
        EXPECT_NE(plugin.getParameter(index), 0.7f) << index;

    EXPECT_TRUE(plugin.automationEvents().empty()) << "host changes are not echoed back as automation";
}

TEST_F(BindingTest, StateTravelsToANewInstance)
{
    const std::pair<int, float> changes[] = {{0, 0.25f}, {3, 0.3f}, {8, 1.0f}, {10, 0.0f}, {6, 0.8f}};
    for (const auto& [index, value] : changes)
        plugin.setParameter(index, value);

    for (const bool isProgram : {false, true})
    {
        SCOPED_TRACE(isProgram ? "program chunk" : "bank chunk");
        const auto chunk = plugin.getChunk(isProgram);
        ASSERT_FALSE(chunk.empty());

        Vst2Plugin reopened(module());
        reopened.setChunk(chunk, isProgram);
        for (int index = 0; index < 11; ++index)
            EXPECT_EQ(reopened.getParameter(index), plugin.getParameter(index)) << index;
        // The host restores its own project: nothing of it is a move to record as automation.
        EXPECT_TRUE(reopened.editEvents().empty());
    }
}

TEST_F(BindingTest, DamagedChunksChangeNothing)
{
    const auto good = plugin.getChunk(false);
    ASSERT_GT(good.size(), 16u);

    Vst2Plugin other(module());
    other.setParameter(0, 0.9f);
    const auto changed = other.getChunk(false);

    std::vector<std::uint8_t> garbled = changed;
    for (std::size_t i = 8; i < garbled.size(); i += 3)
        garbled[i] = static_cast<std::uint8_t>(garbled[i] ^ 0x5a);
    std::vector<std::uint8_t> truncated(changed.begin(),
                                        changed.begin() + static_cast<long>(changed.size() / 2));
    std::vector<std::uint8_t> foreign = {'V', 'C', '2', '!', 0, 0, 0, 0, 1, 2, 3, 4};

    for (const auto* chunk : {&garbled, &truncated, &foreign})
    {
        plugin.setChunk(*chunk, false);
        EXPECT_EQ(plugin.getParameter(0), 0.5f);
    }
    // Empty chunk and null data: nothing changes, nothing breaks.
    plugin.dispatch(vst2::effSetChunk, 0, 0, nullptr);
    plugin.dispatch(vst2::effSetChunk, 0, 10, nullptr);
    plugin.dispatch(vst2::effSetChunk, 1, -5, const_cast<std::uint8_t*>(good.data()));
    EXPECT_EQ(plugin.getChunk(false), good);
}

TEST_F(BindingTest, BlocksArriveWithoutAnyResume)
{
    // A host that sets no rate or block size and never switches processing on still gets a prepared
    // processor: its blocks come out as those of an instance the host started, echoes included, and an empty
    // block, first or between them, writes nothing and leaves the lines as they were.
    constexpr int length = 256;
    constexpr float untouched = 7.0f;
    std::vector<float> left(length), right(length);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin(static_cast<float>(i) * 0.37f);
        right[i] = std::cos(static_cast<float>(i) * 0.11f);
    }
    float* inputs[] = {left.data(), right.data()};
    const auto block = [&](Vst2Plugin& instance, int frames)
    {
        std::vector<float> out(2 * length, untouched);
        float* outputs[] = {out.data(), out.data() + length};
        instance.processReplacing(inputs, outputs, frames);
        return out;
    };
    Vst2Plugin started(module());
    started.start(44100.0f, length);
    for (auto* instance : {&plugin, &started})
        instance->setParameter(0, 0.003f); // echoes after 132 samples, across the blocks
    const auto firstStarted = block(started, length);
    const auto secondStarted = block(started, length);
    std::vector<float> dryInput(left);
    dryInput.insert(dryInput.end(), right.begin(), right.end());
    ASSERT_NE(firstStarted, dryInput) << "a started instance processes";

    EXPECT_EQ(block(plugin, 0), std::vector<float>(2 * length, untouched));
    EXPECT_EQ(block(plugin, length), firstStarted);
    EXPECT_EQ(block(plugin, 0), std::vector<float>(2 * length, untouched));
    EXPECT_EQ(block(plugin, length), secondStarted);
}

// The same noise through a fresh instance, started the way a host starts it.
std::vector<float> renderNoise(const std::function<void(Vst2Plugin&)>& start)
{
    Vst2Plugin plugin(module());
    start(plugin);
    plugin.setParameter(0, 0.01f); // echoes after 441 samples, so the tone shows in the output
    std::vector<float> left(4096), right(4096), outLeft(4096), outRight(4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = std::sin(static_cast<float>(i) * 0.37f);
        right[i] = std::cos(static_cast<float>(i) * 0.11f);
    }
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    plugin.processReplacing(inputs, outputs, 4096);
    return outLeft;
}

TEST(HostRates, MissingOrUnusableRatesMeanTheReferenceRate)
{
    // The tone filters follow the host rate, so the output tells which rate the processor was prepared with.
    const auto at44100 = renderNoise([](Vst2Plugin& plugin) { plugin.start(44100.0f, 512); });
    const std::pair<const char*, std::function<void(Vst2Plugin&)>> sameAsReference[] = {
        {"rate 0", [](Vst2Plugin& plugin) { plugin.start(0.0f, 512); }},
        {"negative rate", [](Vst2Plugin& plugin) { plugin.start(-48000.0f, 512); }},
        {"nothing set, never resumed", [](Vst2Plugin&) {}},
        {"nothing set, resumed", [](Vst2Plugin& plugin) { plugin.dispatch(vst2::effMainsChanged, 0, 1); }},
    };
    for (const auto& [what, start] : sameAsReference)
        EXPECT_EQ(renderNoise(start), at44100) << what;
    EXPECT_NE(renderNoise([](Vst2Plugin& plugin) { plugin.start(48000.0f, 512); }), at44100);
}

TEST_F(BindingTest, ClosingOneInstanceLeavesAnotherWorking)
{
    Vst2Plugin second(module());
    second.setParameter(9, 0.75f);
    plugin.close();
    EXPECT_EQ(second.getParameter(9), 0.75f);
    EXPECT_EQ(second.text(vst2::effGetEffectName), "Tessary");
}

TEST_F(BindingTest, BlocksWhileSuspendedPassTheInputThrough)
{
    // Suspended after a resume, the processor is the host's to prepare again: a block arriving meanwhile
    // leaves it alone, also when the host has already set the new rate, and the resume processes again.
    using tessary::test::passesAudioUnchanged;
    plugin.start(44100.0f, 64);
    ASSERT_FALSE(passesAudioUnchanged(plugin));
    plugin.dispatch(vst2::effMainsChanged, 0, 0);
    EXPECT_TRUE(passesAudioUnchanged(plugin));
    plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_TRUE(passesAudioUnchanged(plugin));
    plugin.dispatch(vst2::effMainsChanged, 0, 1);
    EXPECT_FALSE(passesAudioUnchanged(plugin));
}

TEST(HostRates, HostThatSuspendsBeforeEverResumingStillGetsAPreparedProcessor)
{
    // Only a processor that was never prepared is prepared by a block; a suspend alone does not change that.
    const auto at48000 = renderNoise([](Vst2Plugin& plugin) { plugin.start(48000.0f, 512); });
    const auto suspendedFirst = renderNoise(
        [](Vst2Plugin& plugin)
        {
            plugin.dispatch(vst2::effMainsChanged, 0, 0);
            plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 48000.0f);
            plugin.dispatch(vst2::effSetBlockSize, 0, 512);
        });
    EXPECT_EQ(suspendedFirst, at48000);
}

// A host whose audio thread goes on calling processReplacing while another thread suspends, changes the rate
// and resumes (a host fault, and a common one). Each instance's first resume at 192 kHz grows its lines.
TEST(BindingThreads, SuspendRateChangeAndResumeWhileBlocksArrive)
{
#if defined(__GLIBC__)
    // Storage freed from here on goes back to the system at once, so a block still using it faults instead
    // of writing into the heap unnoticed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
    constexpr int instances = 60, cycles = 6, blockSize = 4096;
    for (int instance = 0; instance < instances; ++instance)
    {
        Vst2Plugin plugin(module());
        plugin.setParameter(1, 0.9f); // lfeedback
        plugin.setParameter(5, 0.9f); // rfeedback
        plugin.start(44100.0f, blockSize);

        std::atomic<bool> running{true};
        std::atomic<long> blocks{0};
        bool finite = true;
        std::thread audio(
            [&]
            {
                std::vector<float> in(2 * blockSize), out(in.size());
                float* inputs[] = {in.data(), in.data() + blockSize};
                float* outputs[] = {out.data(), out.data() + blockSize};
                std::uint32_t noise = static_cast<std::uint32_t>(instance) + 1;
                while (running.load(std::memory_order_relaxed))
                {
                    for (auto& sample : in)
                    {
                        noise = noise * 1664525u + 1013904223u;
                        sample = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                    }
                    plugin.processReplacing(inputs, outputs, blockSize);
                    finite = finite && std::all_of(out.begin(), out.end(),
                                                   [](float sample) { return std::isfinite(sample); });
                    blocks.fetch_add(1, std::memory_order_relaxed);
                }
            });
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            plugin.dispatch(vst2::effMainsChanged, 0, 0);
            plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, cycle % 2 == 0 ? 192000.0f : 44100.0f);
            plugin.dispatch(vst2::effMainsChanged, 0, 1);
            // Some blocks between the cycles, however the threads are scheduled.
            for (const long seen = blocks.load(std::memory_order_relaxed);
                 blocks.load(std::memory_order_relaxed) < seen + 2;)
                std::this_thread::yield();
        }
        running.store(false, std::memory_order_relaxed);
        audio.join();
        ASSERT_TRUE(finite) << "instance " << instance;
    }
}
// Values a host may send and save with its project: NaN from a broken automation curve (either sign, as
// processors make both), infinities, the float range's ends, values far outside 0..1.
const float hostileValues[] = {std::numeric_limits<float>::quiet_NaN(),
                               -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::lowest(),
                               1.0e30f,
                               -7.5f};

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// A project saved while ldelay held a hostile value reopens with every value as it was saved.
TEST_F(BindingTest, HostileValuesSurviveASavedProject)
{
    const float settings[] = {0.11f, 0.62f, 0.27f, 0.35f, 0.23f, 0.55f, 0.6f, 0.8f, 0.45f, 0.7f, 0.4f};
    for (const float hostile : hostileValues)
    {
        SCOPED_TRACE(hostile);
        Vst2Plugin source(module());
        for (int index = 0; index < 11; ++index)
            source.setParameter(index, settings[index]);
        source.setParameter(0, hostile);

        Vst2Plugin reopened(module());
        reopened.setChunk(source.getChunk(false), false);
        for (int index = 0; index < 11; ++index)
            EXPECT_EQ(bitsOf(reopened.getParameter(index)), bitsOf(source.getParameter(index))) << index;
    }
}

// Hosts load projects on worker threads with small stacks, and on the main thread: a damaged or hostile
// chunk nested deep leaves every value as it was instead of ending the host's process.
TEST_F(BindingTest, DeeplyNestedChunksChangeNothing)
{
    Vst2Plugin source(module());
    source.setParameter(0, 0.9f);
    const auto chunk = source.getChunk(false);
    for (const int depth : {3, 2000, 100000})
    {
        SCOPED_TRACE(depth);
        const auto nested = tessary::test::nestedChunk(chunk, depth);
        ASSERT_TRUE(tessary::test::runWithStack(tessary::test::workerStackBytes,
                                                [&] { plugin.setChunk(nested, false); }));
        EXPECT_EQ(plugin.getParameter(0), 0.5f) << "on a worker's stack";
    }
    plugin.setChunk(tessary::test::nestedChunk(chunk, 100000), false);
    EXPECT_EQ(plugin.getParameter(0), 0.5f) << "on the main thread";
}
} // namespace
