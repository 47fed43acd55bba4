// The audio thread of a host, watched: every processReplacing call through the built module, and every LV2
// run() through the bundle's entry, is counted for heap allocations, frees and lock acquisitions on the
// thread that makes it, over the effect and bypass paths, both layouts, delays at and beyond the line's
// length, the usual host rates and block sizes.

#include "testing/BuiltModule.h"
#include "testing/Lv2Host.h"
#include "testing/Vst2Host.h"
#include "tests/realtime/AudioThreadCalls.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using tessary::test::CallCounts;
using tessary::test::CountingScope;

using tessary::test::module;

constexpr int ldelay = 0, lfeedback = 1, lfilter = 2, rdelay = 4, rfeedback = 5, rfilter = 6, mix = 9;
constexpr int maxBlockSize = 8192;

// BYPASS as a host sets it: the instance's own chunk with the switch turned on.
void bypass(Vst2Plugin& plugin)
{
    const std::string off = "bypassed=\"0\"";
    auto chunk = plugin.getChunk(false);
    const auto at = std::string(chunk.begin(), chunk.end()).find(off);
    ASSERT_NE(at, std::string::npos);
    chunk[at + off.size() - 2] = '1';
    plugin.setChunk(chunk, false);
    const auto restored = plugin.getChunk(false);
    ASSERT_EQ(std::string(restored.begin(), restored.end()).find(off), std::string::npos);
}

// What a host's audio thread saw: the calls counted on it, its blocks and their output.
struct AudioRun
{
    CallCounts counts;
    long blocks = 0;
    bool outputChanged = false;
    bool outputFinite = true;
    bool systemCallsCounted = false;
};

using PluginCall = std::function<void(float** inputs, float** outputs)>;
using BetweenBlocks = std::function<void(float** inputs, float** outputs, long done)>;

// A host's audio thread: a burst of noise, then silence while the echoes ring on, in two channels' buffers of
// one block each; the plug-in's call counted on that thread alone. Ahead of each block the host does what it
// does between blocks, uncounted; with system calls asked for, those are counted too.
AudioRun runAudioThread(int channels, int blockSize, long totalFrames, const PluginCall& process,
                        const BetweenBlocks& betweenBlocks = nullptr, bool countSystemCalls = false)
{
    AudioRun run;
    std::thread audio(
        [&]
        {
            std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(blockSize))),
                out = in;
            float* inputs[] = {in[0].data(), in[1].data()};
            float* outputs[] = {out[0].data(), out[1].data()};
            if (countSystemCalls)
                run.systemCallsCounted = tessary::test::countSystemCallsOnThisThread();
            std::uint32_t noise = 1;
            for (long done = 0; done < totalFrames; done += blockSize)
            {
                for (auto& channel : in)
                    for (size_t i = 0; i < channel.size(); ++i)
                    {
                        noise = noise * 1664525u + 1013904223u;
                        const bool burst = done + static_cast<long>(i) < 4096;
                        channel[i] = burst ? static_cast<float>(noise >> 8) / 16777216.0f - 0.5f : 0.0f;
                    }
                if (betweenBlocks)
                    betweenBlocks(inputs, outputs, done);
                {
                    const CountingScope scope;
                    process(inputs, outputs);
                    run.counts += scope.counts();
                }
                ++run.blocks;
                for (size_t channel = 0; channel < static_cast<size_t>(channels); ++channel)
                    for (size_t i = 0; i < in[channel].size(); ++i)
                    {
                        run.outputChanged = run.outputChanged || out[channel][i] != in[channel][i];
                        run.outputFinite = run.outputFinite && std::isfinite(out[channel][i]);
                    }
            }
        });
    audio.join();
    return run;
}

AudioRun runAudioThread(Vst2Plugin& plugin, int channels, int blockSize, long totalFrames)
{
    return runAudioThread(channels, blockSize, totalFrames,
                          [&](float** inputs, float** outputs)
                          { plugin.processReplacing(inputs, outputs, blockSize); });
}

TEST(RealTime, CountersSeeTheModulesOwnCalls)
{
    // Guards every zero below: what the module itself calls is counted. Making a chunk allocates, frees
    // and locks inside the module only (the host's side of the request does none of these).
    Vst2Plugin plugin(module());
    CallCounts counts;
    {
        const CountingScope scope;
        void* chunk = nullptr;
        plugin.dispatch(vst2::effGetChunk, 0, 0, &chunk);
        counts = scope.counts();
    }
    EXPECT_GT(counts.allocations, 0);
    EXPECT_GT(counts.frees, 0);
    EXPECT_GT(counts.locks, 0);
}

// What a host did before its audio thread sends blocks of 256 frames.
struct HostHistory
{
    const char* what;
    std::function<void(Vst2Plugin&)> before;
    bool firstBlockAllocates;
    bool processed;
};

TEST(RealTime, OnlyTheFirstBlockOfAHostThatNeverResumedMayAllocate)
{
    // The one exception: a host that sends blocks without ever resuming gets an instance prepared by its
    // first block, and preparing at a rate above the lines' size grows them. The next block is real-time.
    // A host that suspends after a resume is the one to prepare again: its blocks meanwhile pass the input
    // through untouched, whatever rate it has set.
    const auto neverResumedAt96000 = [](Vst2Plugin& plugin)
    {
        plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, 96000.0f);
        plugin.dispatch(vst2::effSetBlockSize, 0, 256);
    };
    const HostHistory histories[] = {
        {"never resumed", neverResumedAt96000, true, true},
        {"suspended, never resumed",
         [&](Vst2Plugin& plugin)
         {
             plugin.dispatch(vst2::effMainsChanged, 0, 0);
             neverResumedAt96000(plugin);
         },
         true, true},
        {"suspended after a resume, then 96000 Hz set",
         [&](Vst2Plugin& plugin)
         {
             plugin.start(44100.0f, 256);
             runAudioThread(plugin, 2, 256, 4096);
             plugin.dispatch(vst2::effMainsChanged, 0, 0);
             neverResumedAt96000(plugin);
         },
         false, false},
    };
    for (const auto& history : histories)
    {
        SCOPED_TRACE(history.what);
        Vst2Plugin plugin(module());
        history.before(plugin);
        const auto first = runAudioThread(plugin, 2, 256, 256);
        if (history.firstBlockAllocates)
            EXPECT_GT(first.counts.allocations, 0);
        else
            EXPECT_EQ(first.counts.total(), 0);
        const auto later = runAudioThread(plugin, 2, 256, 96000);
        EXPECT_EQ(later.counts.total(), 0);
        EXPECT_EQ(later.outputChanged, history.processed);
        EXPECT_TRUE(later.outputFinite);
    }
}

struct Path
{
    const char* name;
    int channels;
    bool bypassed;
    // In lengths of the lines, which hold a second at the rate (and never less than at 44100 Hz).
    float delayInLines;
};

TEST(RealTime, NoAllocationFreeOrLockOnTheAudioThread)
{
    // Delays within, at and far beyond what the lines hold; the effect and the bypass, in both layouts.
    const Path paths[] = {
        {"stereo effect", 2, false, 0.25f},
        {"stereo effect, delay at the line's end", 2, false, 1.0f},
        {"stereo effect, delay beyond the line", 2, false, 7.0f},
        {"stereo bypass", 2, true, 0.25f},
        {"mono effect", 1, false, 1.0f},
        {"mono effect, delay beyond the line", 1, false, 1e30f},
        {"mono bypass", 1, true, 1.0f},
    };
    const float rates[] = {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f};
    const int blockSizes[] = {1, 2, 3, 16, 64, 100, 128, 256, 441, 512, 1024, 2048, 4096, maxBlockSize};

    long blocksCounted = 0;
    for (const auto& path : paths)
        for (const float rate : rates)
        {
            Vst2Plugin plugin(module());
            ASSERT_TRUE(plugin.setChannels(path.channels));
            if (path.bypassed)
                bypass(plugin);
            // A delay value of 1 is 44100 samples at every rate.
            const float lineInDelayValues = std::max(rate, 44100.0f) / 44100.0f;
            for (const int parameter : {ldelay, rdelay})
                plugin.setParameter(parameter, path.delayInLines * lineInDelayValues);
            for (const int parameter : {lfeedback, rfeedback})
                plugin.setParameter(parameter, 0.9f);
            for (const int parameter : {lfilter, rfilter})
                plugin.setParameter(parameter, 0.3f);
            plugin.setParameter(mix, 0.7f);

            for (const int blockSize : blockSizes)
            {
                SCOPED_TRACE(std::string(path.name) + " at " + std::to_string(static_cast<int>(rate)) +
                             " Hz, blocks of " + std::to_string(blockSize));
                // Resumed as a host does between songs, so each size starts from clean lines; small blocks
                // run for fewer frames, enough for every branch of the block loop.
                plugin.dispatch(vst2::effMainsChanged, 0, 0);
                plugin.start(rate, blockSize);
                const long frames =
                    blockSize < 64 ? 4096 : static_cast<long>(std::max(rate, 44100.0f) * 1.1f);
                const auto run = runAudioThread(plugin, path.channels, blockSize, frames);
                EXPECT_EQ(run.counts.allocations, 0);
                EXPECT_EQ(run.counts.frees, 0);
                EXPECT_EQ(run.counts.locks, 0);
                EXPECT_TRUE(run.outputFinite);
                // The effect changes the signal; the bypass passes it as it came.
                EXPECT_EQ(run.outputChanged, !path.bypassed);
                blocksCounted += run.blocks;
            }
        }
    RecordProperty("blocksCounted", static_cast<int>(blocksCounted));
}
} // namespace

// The same through the LV2 entry, and system calls too: the bundle's plug-ins found through lv2_descriptor by
// LV2's host library, their run() counted on the audio thread over the effect and bypass paths (BYPASS
// through the state), both plug-ins, the usual rates and blocks of 1 to 8192 frames, with a control changing
// between blocks.
namespace
{
using tessary::host::Lv2Plugin;
using tessary::host::Lv2World;

// Guards the zero system calls below: a counted thread's calls are seen, whether the C library makes them or
// the code itself, and the thread still gets their results and ends as usual.
TEST(RealTime, CountersSeeTheSystemCallsOfACountedThread)
{
    bool counted = false;
    long pid = 0;
    CallCounts counts;
    std::thread thread(
        [&]
        {
            counted = tessary::test::countSystemCallsOnThisThread();
            const CountingScope scope;
            pid = syscall(SYS_getpid);
            std::FILE* file = std::fopen("/dev/null", "w");
            if (file != nullptr)
                std::fclose(file);
            counts = scope.counts();
        });
    thread.join();
    ASSERT_TRUE(counted);
    EXPECT_EQ(pid, getpid());
    EXPECT_GE(counts.systemCalls, 3);
}

struct Lv2Path
{
    const char* name;
    const char* uri;
    int channels;
    bool bypassed;
    float delay;
};

TEST(RealTime, NoAllocationFreeLockOrSystemCallInLv2Run)
{
    Lv2World world(TESSARY_LV2_BUNDLE);
    const Lv2Path paths[] = {
        {"stereo effect", TESSARY_LV2_URI, 2, false, 0.25f},
        {"stereo effect, longest delay", TESSARY_LV2_URI, 2, false, 1.0f},
        {"stereo bypass", TESSARY_LV2_URI, 2, true, 0.25f},
        {"mono effect", TESSARY_LV2_URI "/mono", 1, false, 1.0f},
        {"mono bypass", TESSARY_LV2_URI "/mono", 1, true, 1.0f},
    };
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
    const std::uint32_t blockSizes[] = {1, 3, 64, 256, 441, 1024, 2048, 4096, maxBlockSize};

    long blocksCounted = 0, framesCounted = 0;
    CallCounts total;
    for (const auto& path : paths)
        for (const double rate : rates)
        {
            Lv2Plugin plugin(world, path.uri, rate, maxBlockSize);
            if (path.bypassed)
                plugin.restore(tessary::host::withSwitches(plugin.stateText(), false, true));
            for (const char* symbol : {"ldelay", "rdelay"})
                plugin.control(symbol) = path.delay;
            for (const char* symbol : {"lfeedback", "rfeedback"})
                plugin.control(symbol) = 0.9f;
            plugin.control("mix") = 0.7f;
            const auto inputs = plugin.audioInputs();
            const auto outputs = plugin.audioOutputs();
            for (const auto blockSize : blockSizes)
            {
                SCOPED_TRACE(std::string(path.name) + " at " + std::to_string(static_cast<int>(rate)) +
                             " Hz, blocks of " + std::to_string(blockSize));
                // Activated anew for each size, as a host does between songs.
                plugin.deactivate();
                plugin.activate();
                const long frames = blockSize < 64 ? 4096 : static_cast<long>(std::max(rate, 44100.0) * 1.1);
                const auto betweenBlocks = [&](float** in, float** out, long done)
                {
                    // The audio thread's buffers, connected before its first block.
                    if (done == 0)
                        for (std::size_t channel = 0; channel < inputs.size(); ++channel)
                        {
                            lilv_instance_connect_port(plugin.instance(), inputs[channel], in[channel]);
                            lilv_instance_connect_port(plugin.instance(), outputs[channel], out[channel]);
                        }
                    // The host moves a control now and then: the next block reads it.
                    plugin.control("lfilter") = (done / blockSize) % 2 == 0 ? 0.3f : 0.6f;
                };
                const auto run = runAudioThread(
                    path.channels, static_cast<int>(blockSize), frames,
                    [&](float**, float**) { plugin.runOnly(blockSize); }, betweenBlocks, true);
                ASSERT_TRUE(run.systemCallsCounted);
                EXPECT_EQ(run.counts.allocations, 0);
                EXPECT_EQ(run.counts.frees, 0);
                EXPECT_EQ(run.counts.locks, 0);
                EXPECT_EQ(run.counts.systemCalls, 0);
                EXPECT_TRUE(run.outputFinite);
                EXPECT_EQ(run.outputChanged, !path.bypassed);
                blocksCounted += run.blocks;
                framesCounted += run.blocks * blockSize;
                total += run.counts;
            }
        }
    RecordProperty("lv2BlocksCounted", static_cast<int>(blocksCounted));
    RecordProperty("lv2FramesCounted", static_cast<int>(framesCounted));
    std::cout << "LV2 run(): " << blocksCounted << " blocks, " << framesCounted << " frames; allocations "
              << total.allocations << ", frees " << total.frees << ", locks " << total.locks
              << ", system calls " << total.systemCalls << "\n";
}
} // namespace
