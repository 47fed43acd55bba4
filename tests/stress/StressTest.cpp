// A busy host, through the built module under a private Xvfb: the editor opened and closed a thousand times
// while an audio thread processes and an automation thread moves parameters and restores chunks; sample rates
// changed between blocks with and without a suspend; the layout switched while suspended; two instances with
// one closed in the middle. Nothing may crash, leak or grow: threads, windows and memory come back to what
// they were, and the audio stays finite throughout.

#include "processor/Identity.h"
#include "testing/BuiltModule.h"
#include "testing/ProcessStatus.h"
#include "testing/Vst2Host.h"
#include "testing/X11HostWindow.h"
#include "testing/XvfbEnvironment.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using tessary::host::X11HostWindow;
using tessary::test::processStatus;

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new tessary::test::XvfbEnvironment);

using tessary::test::module;

constexpr int panelWidth = tessary::identity::editorWidth;
constexpr int panelHeight = tessary::identity::editorHeight;
constexpr int numParameters = 11;

// Blocks of noise within ±1 through processReplacing, with exactly as many channel pointers as the layout
// has. Counts its blocks and remembers any non-finite sample that came out.
class HostAudio
{
public:
    HostAudio(Vst2Plugin& pluginToUse, int channelsToUse = 2, int blockSizeToUse = 256)
        : plugin(pluginToUse), channels(channelsToUse), blockSize(blockSizeToUse),
          in(static_cast<size_t>(channels * blockSize)), out(in.size())
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            inputs.push_back(in.data() + channel * blockSize);
            outputs.push_back(out.data() + channel * blockSize);
        }
    }

    // One block; false if anything non-finite came out.
    bool processBlock()
    {
        for (auto& sample : in)
        {
            noise = noise * 1664525u + 1013904223u;
            sample = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        }
        plugin.processReplacing(inputs.data(), outputs.data(), blockSize);
        ++blocks;
        for (const float sample : out)
            if (!std::isfinite(sample))
                return false;
        return true;
    }

    long blocksDone() const { return blocks; }
    // Whether the last block came out changed: the effect, not a pass-through.
    bool lastBlockChanged() const { return in != out; }

private:
    Vst2Plugin& plugin;
    const int channels;
    const int blockSize;
    std::vector<float> in, out;
    std::vector<float*> inputs, outputs;
    std::uint32_t noise = 1;
    long blocks = 0;
};

// A host thread that runs a step again and again until stopped; it counts steps and failed steps.
class HostThread
{
public:
    template <typename Step>
    explicit HostThread(Step step)
        : thread(
              [this, step]() mutable
              {
                  while (running)
                  {
                      if (!step())
                          ++failures;
                      ++steps;
                  }
              })
    {
    }
    ~HostThread() { stop(); }
    HostThread(const HostThread&) = delete;
    HostThread& operator=(const HostThread&) = delete;

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long stepsDone() const { return steps; }
    long failedSteps() const { return failures; }

    // Waits until the thread has made at least the given number of further steps.
    bool advances(long further)
    {
        const long target = steps + further;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (steps < target && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return steps >= target;
    }

private:
    std::atomic<bool> running{true};
    std::atomic<long> steps{0};
    std::atomic<long> failures{0};
    std::thread thread;
};

HostThread audioThread(Vst2Plugin& plugin)
{
    return HostThread(
        [audio = std::make_shared<HostAudio>(plugin)]
        {
            const bool finite = audio->processBlock();
            std::this_thread::sleep_for(500us);
            return finite;
        });
}

// Automation as hosts play it back: parameters within 0..1, and now and then a whole saved state, made on
// this thread from the instance itself (one with LINK and BYPASS on, one as it started).
HostThread automationThread(Vst2Plugin& plugin)
{
    struct Automation
    {
        Vst2Plugin& plugin;
        std::vector<std::uint8_t> startChunk;
        long step = 0;
    };
    auto automation = std::make_shared<Automation>(Automation{plugin, plugin.getChunk(false)});
    return HostThread(
        [automation]
        {
            auto& [target, startChunk, step] = *automation;
            ++step;
            target.setParameter(static_cast<int>(step % numParameters),
                                static_cast<float>(step * 37 % 101) / 100.0f);
            if (step % 50 == 0)
            {
                const auto saved = target.getChunk(step % 100 == 0);
                target.setChunk(step % 200 == 0 ? startChunk : saved, step % 100 == 0);
            }
            std::this_thread::sleep_for(200us);
            return true;
        });
}

std::string threadNames()
{
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += name + "; ";
    }
    return names;
}

// The windows on the X server once the plug-in's own connection has caught up: a closed editor's window is
// destroyed when the framework next flushes its requests, which a busy machine can delay past the close.
int settledWindowCount(Vst2Plugin& plugin, const X11HostWindow& window)
{
    int count = window.countAllWindows();
    for (int poll = 0; poll < 100; ++poll)
    {
        plugin.idleEditorFor(20ms);
        const int next = window.countAllWindows();
        if (next == count)
            break;
        count = next;
    }
    return count;
}

TEST(Stress, EditorOpenedAndClosedAThousandTimesWhileAudioAndAutomationRun)
{
    constexpr int cycles = 1000;
    constexpr int warmUpCycles = 50;
    X11HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module()};
    plugin.start(48000.0f, 256);
    auto audio = audioThread(plugin);
    auto automation = automationThread(plugin);

    // Counted after the first editors, which start the framework's timer thread and caches for good.
    long threads = 0, kilobytes = 0;
    int windows = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        if (cycle == warmUpCycles)
        {
            plugin.closeEditor();
            threads = processStatus("Threads");
            kilobytes = processStatus("VmRSS");
            windows = settledWindowCount(plugin, window);
        }
        // Hosts differ: some ask for the rectangle first, some open over an open editor, some idle longer.
        if (cycle % 2 == 0)
        {
            ASSERT_TRUE(plugin.editorRect().has_value()) << "cycle " << cycle;
        }
        ASSERT_TRUE(plugin.openEditor(window.parentHandle())) << "cycle " << cycle;
        if (cycle % 25 == 0)
            plugin.idleEditorFor(50ms); // long enough for the editor's timer to read the running audio
        else
            plugin.idleEditor();
        ASSERT_EQ(window.countEmbeddedWindows(), 1) << "cycle " << cycle;
        if (cycle % 3 != 0)
            plugin.closeEditor();
    }
    plugin.closeEditor();
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
    // Nothing accumulates over the cycles; the framework may drop a helper window of its own on the way.
    EXPECT_LE(settledWindowCount(plugin, window), windows);

    // Audio and automation ran all along, and ran on after the last editor.
    EXPECT_TRUE(audio.advances(10));
    EXPECT_TRUE(automation.advances(10));
    audio.stop();
    automation.stop();
    EXPECT_EQ(audio.failedSteps(), 0) << "blocks with non-finite output";
    EXPECT_GT(audio.stepsDone(), cycles);
    // The host's own two threads have ended; nothing of the plug-in's is left over.
    // A thread that has been joined can still be listed for a moment on a busy machine.
    for (int poll = 0; poll < 100 && processStatus("Threads") > threads - 2; ++poll)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(processStatus("Threads"), threads - 2) << threadNames();
    RecordProperty("cycles", cycles);
    RecordProperty("audioBlocks", static_cast<int>(audio.stepsDone()));
    RecordProperty("rssGrowthKilobytes", static_cast<int>(processStatus("VmRSS") - kilobytes));

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // 950 editors of 55 children and a window's worth of pixels each: a leak of even a small part of one
    // per cycle shows as megabytes. (The sanitizers hold freed memory back on purpose; their leak check at
    // exit does this job there.)
    EXPECT_LT(processStatus("VmRSS") - kilobytes, 8192);
#else
    static_cast<void>(kilobytes);
#endif
}

TEST(Stress, SampleRateChangesBetweenBlocksWithAndWithoutSuspend)
{
    X11HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module()};
    ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
    auto automation = automationThread(plugin);

    const float rates[] = {44100.0f, 192000.0f, 22050.0f, 96000.0f, 8000.0f, 48000.0f, 88200.0f, 11025.0f};
    HostAudio audio(plugin);
    for (int round = 0; round < 40; ++round)
    {
        const float rate = rates[round % 8];
        const bool suspended = round % 2 == 0;
        // A host that suspends first, and one that only tells the new rate between two blocks.
        if (suspended)
            plugin.dispatch(vst2::effMainsChanged, 0, 0);
        plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, rate);
        plugin.dispatch(vst2::effSetBlockSize, 0, 256);
        if (suspended)
            plugin.dispatch(vst2::effMainsChanged, 0, 1);
        for (int block = 0; block < 20; ++block)
            ASSERT_TRUE(audio.processBlock()) << "rate " << rate << (suspended ? " after a suspend" : "");
        plugin.idleEditor();
    }
    EXPECT_TRUE(automation.advances(10));
    automation.stop();
    plugin.idleEditorFor(50ms);
    EXPECT_EQ(window.countEmbeddedWindows(), 1);
}

TEST(Stress, LayoutSwitchesWhileSuspended)
{
    X11HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module()};
    ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
    auto automation = automationThread(plugin);
    HostAudio mono(plugin, 1), stereo(plugin, 2);

    for (int round = 0; round < 300; ++round)
    {
        const int channels = round % 3 == 0 ? 1 : 2;
        plugin.dispatch(vst2::effMainsChanged, 0, 0);
        ASSERT_TRUE(plugin.setChannels(channels));
        plugin.dispatch(vst2::effSetSampleRate, 0, 0, nullptr, round % 4 == 0 ? 96000.0f : 44100.0f);
        plugin.dispatch(vst2::effMainsChanged, 0, 1);
        // The host now passes exactly one or two channels: nothing beyond them may be touched.
        auto& audio = channels == 1 ? mono : stereo;
        for (int block = 0; block < 4; ++block)
            ASSERT_TRUE(audio.processBlock()) << channels << " channels, round " << round;
        if (round % 10 == 0)
            plugin.idleEditor();
    }
    automation.stop();
    EXPECT_GT(mono.blocksDone(), 0);
    EXPECT_GT(stereo.blocksDone(), 0);
}

TEST(Stress, TwoInstancesWithOneClosedMidRun)
{
    X11HostWindow firstWindow{panelWidth, panelHeight};
    X11HostWindow secondWindow{panelWidth, panelHeight, 0, panelHeight + 20};
    Vst2Plugin first{module()};
    first.start(44100.0f, 256);
    ASSERT_TRUE(first.openEditor(firstWindow.parentHandle()));
    auto firstAudio = audioThread(first);
    auto firstAutomation = automationThread(first);
    first.idleEditorFor(100ms);
    const long threads = processStatus("Threads");
    const int windows = firstWindow.countAllWindows();

    {
        auto second = std::make_unique<Vst2Plugin>(module());
        second->start(96000.0f, 512);
        ASSERT_TRUE(second->openEditor(secondWindow.parentHandle()));
        auto secondAudio = audioThread(*second);
        auto secondAutomation = automationThread(*second);
        for (int round = 0; round < 20; ++round)
        {
            first.idleEditorFor(10ms);
            second->idleEditor();
        }
        EXPECT_TRUE(secondAudio.advances(10));
        // A host stops a track's audio and automation, then closes its plug-in with the editor still open.
        secondAudio.stop();
        secondAutomation.stop();
        EXPECT_EQ(secondAudio.failedSteps(), 0);
        second->close();
        EXPECT_EQ(secondWindow.countEmbeddedWindows(), 0);
    }

    // The other instance goes on as before: its audio, its automation and its editor.
    EXPECT_TRUE(firstAudio.advances(50));
    EXPECT_TRUE(firstAutomation.advances(50));
    first.idleEditorFor(100ms);
    EXPECT_EQ(firstWindow.countEmbeddedWindows(), 1);
    EXPECT_EQ(firstAudio.failedSteps(), 0);
    EXPECT_EQ(processStatus("Threads"), threads);
    EXPECT_EQ(firstWindow.countAllWindows(), windows);
}
} // namespace
