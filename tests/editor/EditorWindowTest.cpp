// The editor as a host gets it: the built module loaded through its entry point, the editor embedded in a
// real X window of the host's, driven by the host's idle calls, looked at through the X server's pixels and
// pressed on with real pointer events.

#include "testing/BuiltModule.h"
#include "testing/PanelPixels.h"
#include "testing/PassThrough.h"
#include "testing/ProcessStatus.h"
#include "testing/Vst2Host.h"
#include "testing/X11HostWindow.h"
#include "testing/XvfbEnvironment.h"
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace tessary::test;
using namespace std::chrono_literals;
using tessary::host::Pixels;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using tessary::host::X11HostWindow;
using tessary::test::processStatus;

testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new tessary::test::XvfbEnvironment);

using tessary::test::module;

// Points of the panel: inside the upper meter bar, and the LINK switch's click target.
constexpr int meterX = 500, meterY = 352;
constexpr int linkClickX = 339, linkClickY = 270;

// Keeps a host's audio thread running: blocks of a full-scale square wave, through processReplacing.
class AudioThread
{
public:
    explicit AudioThread(Vst2Plugin& pluginToUse) : plugin(pluginToUse), thread([this] { run(); }) {}
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

private:
    void run()
    {
        constexpr int blockSize = 256;
        constexpr int halfPeriod = 50;
        std::vector<float> in(blockSize), outLeft(blockSize), outRight(blockSize);
        for (int i = 0; i < blockSize; ++i)
            in[static_cast<size_t>(i)] = (i / halfPeriod) % 2 == 0 ? 1.0f : -1.0f;
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        while (running)
        {
            plugin.processReplacing(inputs, outputs, blockSize);
            std::this_thread::sleep_for(2ms);
        }
    }

    Vst2Plugin& plugin;
    std::atomic<bool> running{true};
    std::thread thread;
};

class EditorWindowTest : public testing::Test
{
protected:
    void open()
    {
        ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
        // The first picture takes longer on a busy machine or under ThreadSanitizer: the panel's corner shows
        // when it is there.
        idleUntil([this] { return static_cast<bool>(looksLike(window.grabEditor(), 2, 445, panelGrey)); });
        settle();
    }

    // Long enough for several timer ticks and the repaints they cause.
    void settle() { plugin.idleEditorFor(200ms); }

    void click(int x, int y)
    {
        window.click(x, y);
        window.movePointerAway();
        settle();
    }

    // Idles as a host does until the condition holds, allowing for a busy machine.
    bool idleUntil(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            plugin.idleEditorFor(20ms);
        }
        return true;
    }

    testing::AssertionResult soonLooksLike(int x, int y, Rgb expected)
    {
        idleUntil([&] { return static_cast<bool>(looksLike(window.grabEditor(), x, y, expected)); });
        return looksLike(window.grabEditor(), x, y, expected);
    }

    bool linkShowsBlue()
    {
        return idleUntil([this] { return countBluePixels(window.grabEditor(), 309, 258, 60, 24) > 20; });
    }

    // Sends one block through the plug-in and tells whether it came out as it went in.
    bool passesAudioUnchanged() { return tessary::test::passesAudioUnchanged(plugin); }

    X11HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module()};
};

TEST_F(EditorWindowTest, EditorIsEmbeddedInTheHostsWindowAtTheFixedSize)
{
    const auto rect = plugin.editorRect();
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, panelHeight);
    EXPECT_EQ(rect->right, panelWidth);
    // Asking for the rectangle makes an editor, but shows nothing yet.
    EXPECT_EQ(window.countEmbeddedWindows(), 0);

    open();
    EXPECT_EQ(window.countEmbeddedWindows(), 1);
    const auto pixels = window.grabEditor();
    EXPECT_EQ(pixels.width, panelWidth);
    EXPECT_EQ(pixels.height, panelHeight);

    // Opening again replaces the editor rather than adding one.
    open();
    EXPECT_EQ(window.countEmbeddedWindows(), 1);

    plugin.closeEditor();
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
    // A host may close twice, or idle with nothing open.
    plugin.closeEditor();
    plugin.idleEditor();
}

// Whatever a host stored before the editor opened, the host's next idle call returns at once: a value the
// sliders cannot hold once kept the message loop spinning for ever.
TEST_F(EditorWindowTest, StoredValuesOfAnyKindLetTheIdleCallReturn)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float values[] = {
        std::numeric_limits<float>::quiet_NaN(), infinity, -infinity, 1.0e30f, -1.0f, 2.0f};
    for (const bool openFirst : {true, false})
        for (const float value : values)
        {
            SCOPED_TRACE(testing::Message() << value << (openFirst ? " opened" : " rectangle first"));
            Vst2Plugin instance{module()};
            for (int index = 0; index < 11; ++index)
                instance.setParameter(index, value);
            if (openFirst)
                ASSERT_TRUE(instance.openEditor(window.parentHandle()));
            else
                ASSERT_TRUE(instance.editorRect().has_value());

            std::atomic<bool> returned{false};
            std::thread watchdog(
                [&returned]
                {
                    const auto deadline = std::chrono::steady_clock::now() + 10s;
                    while (!returned && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(10ms);
                    if (!returned)
                    {
                        std::fprintf(stderr, "effEditIdle did not return within 10 s\n");
                        std::_Exit(EXIT_FAILURE);
                    }
                });
            const auto start = std::chrono::steady_clock::now();
            instance.idleEditor();
            instance.idleEditor();
            returned = true;
            watchdog.join();
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
            instance.closeEditor();
        }
}

TEST_F(EditorWindowTest, ClosingTheInstanceDeletesAnOpenEditor)
{
    open();
    EXPECT_EQ(window.countEmbeddedWindows(), 1);
    plugin.close();
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
}

TEST_F(EditorWindowTest, OpeningAndClosingTellsTheHostOfNoChange)
{
    plugin.setParameter(2, 0.8f);
    plugin.setParameter(0, 0.12345f);
    plugin.editorRect();
    open();
    plugin.closeEditor();
    open();
    plugin.closeEditor();
    EXPECT_TRUE(plugin.automationEvents().empty());
    EXPECT_EQ(plugin.getParameter(2), 0.8f);
    EXPECT_EQ(plugin.getParameter(0), 0.12345f);
    EXPECT_EQ(plugin.getParameter(4), 0.5f);
}

TEST_F(EditorWindowTest, PanelShowsItsBackgroundSwitchesAndMeterOverTheScale)
{
    open();
    auto pixels = window.grabEditor();
    ASSERT_EQ(pixels.width, panelWidth);
    EXPECT_EQ(pixels.at(2, 445), 0xff454545u);
    EXPECT_EQ(pixels.at(677, 2), 0xff454545u);
    EXPECT_TRUE(looksLike(pixels, plateX, plateY, linkPlate));
    EXPECT_EQ(countBluePixels(pixels, 309, 258, 60, 24), 0);
    EXPECT_TRUE(looksLike(pixels, bypassX, bypassY, bypassGrey));
    // Silence: the first ticks empty the bars, and the scale's background shows where they were.
    EXPECT_TRUE(soonLooksLike(meterX, meterY, panelGrey));
    EXPECT_TRUE(soonLooksLike(meterX, meterY + 34, panelGrey));

    // Unity gain and no echo, so the full-scale input reaches the meters at full scale.
    plugin.setParameter(9, 0.0f);
    plugin.setParameter(8, 0.5f);
    {
        const AudioThread audio(plugin);
        EXPECT_TRUE(soonLooksLike(meterX, meterY, meterBlue));
        EXPECT_TRUE(soonLooksLike(meterX, meterY + 34, meterBlue));
        pixels = window.grabEditor();
    }
    EXPECT_TRUE(looksLike(pixels, 401, meterY, meterBlue));
    EXPECT_TRUE(looksLike(pixels, 610, meterY, meterBlue));
    // The bars end where the scale ends.
    EXPECT_FALSE(looksLike(pixels, 612, meterY, meterBlue));
}

TEST_F(EditorWindowTest, EditorRunsOnlyWhileTheHostIdles)
{
    open();
    EXPECT_TRUE(soonLooksLike(meterX, meterY, panelGrey));

    // Between idle calls nothing of the editor runs: no tick shows the audio's level...
    plugin.setParameter(9, 0.0f);
    const AudioThread audio(plugin);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(looksLike(window.grabEditor(), meterX, meterY, panelGrey));
    // ...until the host idles again.
    EXPECT_TRUE(soonLooksLike(meterX, meterY, meterBlue));
}

TEST_F(EditorWindowTest, BypassClickTurnsTheSquareBlueAndPassesTheAudio)
{
    open();
    EXPECT_FALSE(passesAudioUnchanged());
    click(bypassX, bypassY);
    EXPECT_TRUE(soonLooksLike(bypassX, bypassY, bypassBlue));
    EXPECT_TRUE(passesAudioUnchanged());

    click(bypassX, bypassY);
    EXPECT_TRUE(soonLooksLike(bypassX, bypassY, bypassGrey));
    EXPECT_FALSE(passesAudioUnchanged());
    EXPECT_TRUE(plugin.automationEvents().empty());
}

TEST_F(EditorWindowTest, LinkedDelayMoveReachesTheHostForBothChannels)
{
    open();
    click(linkClickX, linkClickY);
    EXPECT_TRUE(linkShowsBlue());
    EXPECT_TRUE(plugin.automationEvents().empty());

    // A click on the left delay slider's track sets it to the clicked position.
    click(150, 108);
    idleUntil([this] { return plugin.automationEvents().size() >= 2; });
    settle();
    const auto events = plugin.automationEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].index, 0);
    EXPECT_EQ(events[1].index, 4);
    EXPECT_EQ(events[0].value, events[1].value);
    EXPECT_NE(events[0].value, 0.5f);
    EXPECT_EQ(plugin.getParameter(0), events[0].value);
    EXPECT_EQ(plugin.getParameter(4), events[0].value);
}

// Touch and latch automation record a drag as one move: the host sees begin, the changes, end, for the
// dragged parameter only, and each change still arrives as one automate call.
TEST_F(EditorWindowTest, SliderDragReachesTheHostAsOneGesture)
{
    open();
    window.drag(60, 108, 250, 108, 8);
    window.movePointerAway();
    idleUntil(
        [this]
        {
            const auto edits = plugin.editEvents();
            return !edits.empty() && edits.back().opcode == vst2::audioMasterEndEdit;
        });
    const auto edits = plugin.editEvents();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().opcode, vst2::audioMasterBeginEdit);
    EXPECT_EQ(edits.back().opcode, vst2::audioMasterEndEdit);
    for (const auto& edit : edits)
        EXPECT_EQ(edit.index, 0);
    for (size_t i = 1; i + 1 < edits.size(); ++i)
        EXPECT_EQ(edits[i].opcode, vst2::audioMasterAutomate) << "call " << i;
    EXPECT_EQ(plugin.automationEvents().size(), edits.size() - 2);
    EXPECT_GT(plugin.getParameter(0), 0.5f);
}

TEST_F(EditorWindowTest, ReopenedEditorShowsTheSwitchesAsTheyWere)
{
    open();
    click(linkClickX, linkClickY);
    click(bypassX, bypassY);
    plugin.closeEditor();
    open();
    EXPECT_TRUE(linkShowsBlue());
    EXPECT_TRUE(soonLooksLike(bypassX, bypassY, bypassBlue));
}

TEST_F(EditorWindowTest, EditorAtRestDrawsNothing)
{
    open();
    window.movePointerAway();
    EXPECT_TRUE(soonLooksLike(meterX, meterY, panelGrey));
    settle();
    window.startCountingDraws();
    plugin.idleEditorFor(1s);
    EXPECT_EQ(window.takeDrawCount(), 0);

    // The count does see drawing: a new delay value changes the readout at the next tick.
    plugin.setParameter(0, 0.25f);
    EXPECT_TRUE(idleUntil([this] { return window.takeDrawCount() > 0; }));
}

TEST_F(EditorWindowTest, TwoInstancesEditorsShareTheHostsIdleCalls)
{
    // Side by side, as a host shows two plug-in windows: neither hides the other.
    X11HostWindow otherWindow{panelWidth, panelHeight, 0, panelHeight + 20};
    Vst2Plugin other{module()};
    open();
    ASSERT_TRUE(other.openEditor(otherWindow.parentHandle()));
    other.idleEditorFor(200ms);

    // Either instance's idle call serves both editors; each switch acts on its own instance only.
    otherWindow.click(bypassX, bypassY);
    otherWindow.movePointerAway();
    EXPECT_TRUE(idleUntil(
        [&]
        { return static_cast<bool>(looksLike(otherWindow.grabEditor(), bypassX, bypassY, bypassBlue)); }));
    EXPECT_TRUE(looksLike(window.grabEditor(), bypassX, bypassY, bypassGrey));
    EXPECT_FALSE(passesAudioUnchanged());

    // Closing one leaves the other running.
    other.closeEditor();
    EXPECT_EQ(otherWindow.countEmbeddedWindows(), 0);
    click(bypassX, bypassY);
    EXPECT_TRUE(soonLooksLike(bypassX, bypassY, bypassBlue));
    EXPECT_TRUE(passesAudioUnchanged());
}

TEST_F(EditorWindowTest, OpeningAndClosingAHundredTimesWhileAudioAndAutomationRun)
{
    constexpr int cycles = 100;
    std::atomic<bool> automating{true};
    std::thread automation(
        [this, &automating]
        {
            for (int step = 0; automating; ++step)
            {
                plugin.setParameter(step % 11, static_cast<float>(step % 100) / 100.0f);
                std::this_thread::sleep_for(1ms);
            }
        });
    const AudioThread audio(plugin);

    // Measured after the first editors, which start the framework's timer thread for good.
    long threadsAfterWarmUp = 0;
    [[maybe_unused]] long kilobytesAfterWarmUp = 0;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        // Hosts differ: some ask for the rectangle first, some open over an open editor, some close first.
        if (cycle % 2 == 0)
        {
            ASSERT_TRUE(plugin.editorRect().has_value());
        }
        ASSERT_TRUE(plugin.openEditor(window.parentHandle()));
        plugin.idleEditorFor(cycle % 10 == 0 ? 60ms : 5ms);
        if (cycle % 3 != 0)
        {
            plugin.closeEditor();
            ASSERT_EQ(window.countEmbeddedWindows(), 0) << "cycle " << cycle;
        }
        else
        {
            ASSERT_EQ(window.countEmbeddedWindows(), 1) << "cycle " << cycle;
        }
        if (cycle == 20)
        {
            plugin.closeEditor();
            threadsAfterWarmUp = processStatus("Threads");
            kilobytesAfterWarmUp = processStatus("VmRSS");
        }
    }
    plugin.closeEditor();
    EXPECT_EQ(window.countEmbeddedWindows(), 0);
    EXPECT_EQ(processStatus("Threads"), threadsAfterWarmUp);
    automating = false;
    automation.join();

#if !defined(__SANITIZE_ADDRESS__)
    // 80 more editors, each with 55 children and a window's worth of pixels: a leak of one editor per cycle
    // would show as megabytes here. (Under AddressSanitizer freed memory is held back on purpose, and its
    // leak check at exit does this job.)
    EXPECT_LT(processStatus("VmRSS") - kilobytesAfterWarmUp, 4096);
#endif
    EXPECT_TRUE(plugin.automationEvents().empty());
}
} // namespace
