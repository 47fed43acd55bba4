// A host that opens the editor through the built module in a window of a private X server, as the editor
// tests do, for what a test must not assert: a screenshot, and the CPU time an open editor costs.
// Usage: editor_host screenshot <file.png>
//        editor_host cpu [seconds]

#include "processor/Identity.h"
#include "testing/Vst2Host.h"
#include "testing/X11HostWindow.h"
#include "testing/XvfbServer.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using tessary::host::Pixels;
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using tessary::host::X11HostWindow;

// Both commands build a Session, start the plug-in and open its editor in the window, then run an
// AudioThread that feeds the plug-in while the calling thread idles the editor. The screenshot
// command grabs the window while audio still flows and then writes a PNG. The cpu command measures
// twice in one session, first in silence and then with a moving level, by reading CPU clocks on
// either side of the idle loop. Failures travel as exceptions to main, which turns them into exit
// code 1.
constexpr int panelWidth = tessary::identity::editorWidth;
constexpr int panelHeight = tessary::identity::editorHeight;
constexpr float sampleRate = 44100.0f;
constexpr int blockSize = 512;

// Counts the calling thread alone, so both readings of a difference must come from the same
// thread: measure() takes its own, and AudioThread::run() takes the audio thread's.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// User and system time from a /proc stat file, of a process or of one thread.
double cpuSecondsFromStat(const std::filesystem::path& statFile)
{
    std::ifstream stat(statFile);
    std::string field;
    // The name in field 2 is in parentheses and may hold spaces; utime and stime are fields 14 and 15.
    std::getline(stat, field, ')');
    // After the closing parenthesis the next word is field 3, so this skips the eleven fields 3 to
    // 13 and leaves the stream just before utime.
    for (int i = 3; i < 14 && stat >> field; ++i)
    {
    }
    // The zeros matter: when the file cannot be opened, as for a thread that has just ended, the
    // extraction leaves them alone and the result is 0 seconds.
    long user = 0, system = 0;
    stat >> user >> system;
    // Both times are in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's threads that the framework started, which name theirs "JUCE ...".
double frameworkThreadSeconds()
{
    double seconds = 0.0;
    // Only threads alive at this moment are listed, so a difference of two calls holds for threads
    // that live through both.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream nameFile(task.path() / "comm");
        std::string name;
        std::getline(nameFile, name);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("JUCE", 0) == 0)
            seconds += cpuSecondsFromStat(task.path() / "stat");
    }
    return seconds;
}

// The stat file of a process sums up all its threads, unlike the ones under task/.
double otherProcessSeconds(pid_t pid)
{
    return cpuSecondsFromStat("/proc/" + std::to_string(pid) + "/stat");
}

// A host's audio thread at the real-time pace: a 220 Hz tone whose level sweeps between -60 dB and 0 dB
// every two seconds, so the meter bars never rest; or silence.
class AudioThread
{
public:
    AudioThread(Vst2Plugin& pluginToUse, bool movingLevel)
        : plugin(pluginToUse), moving(movingLevel), thread([this] { run(); })
    {
    }
    ~AudioThread() { stop(); }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    // Ends the thread and gives the CPU time it used.
    double stop()
    {
        // The loop sees the flag only after its current sleep, so the join can wait about one
        // block. A second call, such as the destructor's, skips the join and returns the same
        // figure.
        running = false;
        if (thread.joinable())
            thread.join();
        // A plain double is enough here, because the join makes the thread's last write visible
        // before this read.
        return cpu;
    }

private:
    void run()
    {
        const double start = threadSeconds();
        std::vector<float> in(blockSize), left(blockSize), right(blockSize);
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {left.data(), right.data()};
        const auto blockDuration = std::chrono::duration<double>(blockSize / static_cast<double>(sampleRate));
        auto next = std::chrono::steady_clock::now();
        // Runs on across blocks, so neither the tone nor the sweep jumps at a block boundary.
        long sample = 0;
        while (running)
        {
            for (auto& x : in)
            {
                const double t = static_cast<double>(sample++) / static_cast<double>(sampleRate);
                // The sine has a period of 2 s: at t = 0.5 this gives 0 dB, a level of 1, and at t
                // = 1.5 it gives -60 dB, a level of 0.001.
                const double sweepDecibels = -30.0 + 30.0 * std::sin(M_PI * t);
                const double level = moving ? std::pow(10.0, sweepDecibels / 20.0) : 0.0;
                x = static_cast<float>(level * std::sin(2.0 * M_PI * 220.0 * t));
            }
            plugin.processReplacing(inputs, outputs, blockSize);
            // Steps from the previous deadline, not from the present time, so a late block
            // shortens the next sleep and the average stays at one block per 11.6 ms.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(blockDuration);
            std::this_thread::sleep_until(next);
        }
        cpu = threadSeconds() - start;
    }

    Vst2Plugin& plugin;
    const bool moving;
    std::atomic<bool> running{true};
    double cpu = 0.0;
    // Must stay the last member: members are initialised in declaration order and the thread
    // starts running at once, reading the ones above.
    std::thread thread;
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse, so
// the plug-in goes before the module it came from, and the server outlives the rest.
struct Session
{
    Session() { tessary::host::pinFontFolder(); }

    tessary::host::XvfbServer server;
    Vst2Module module{TESSARY_MODULE_PATH};
    X11HostWindow window{panelWidth, panelHeight};
    Vst2Plugin plugin{module};
};

bool writePng(const Pixels& pixels, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero, so a
    // failure in any later png call also ends in this cleanup. The null tests come first because
    // png_jmpbuf needs a valid struct.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(pixels.width) * 3);
    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto argb = pixels.at(x, y);
            const auto i = static_cast<size_t>(x) * 3;
            // The pixel 0xff204060 becomes the bytes 20, 40, 60 in hexadecimal; the top byte is
            // dropped, as the image is plain RGB.
            row[i] = static_cast<png_byte>((argb >> 16) & 0xff);
            row[i + 1] = static_cast<png_byte>((argb >> 8) & 0xff);
            row[i + 2] = static_cast<png_byte>(argb & 0xff);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    return std::fclose(file) == 0;
}

int screenshot(const std::string& path)
{
    Session session;
    auto& plugin = session.plugin;
    plugin.start(sampleRate, blockSize);
    // Settings a user might leave it on: two different delays, some tone, the echoes crossing over.
    plugin.setParameter(0, 0.375f);
    plugin.setParameter(4, 0.5f);
    plugin.setParameter(3, 0.3f);
    plugin.setParameter(7, 0.7f);
    if (!plugin.openEditor(session.window.parentHandle()))
        throw std::runtime_error("the module opened no editor");
    session.window.movePointerAway();
    // Declared after the session, so if anything below throws, the thread is joined before the
    // plug-in it calls is destroyed.
    AudioThread audio(plugin, true);
    // Into the sweep's loud half, so both bars show a level.
    plugin.idleEditorFor(1300ms);
    const auto pixels = session.window.grabEditor();
    audio.stop();
    if (!writePng(pixels, path))
        throw std::runtime_error("cannot write " + path);
    plugin.closeEditor();
    std::printf("wrote %s\n", path.c_str());
    return 0;
}

void measure(Session& session, bool moving, std::chrono::seconds duration)
{
    auto& plugin = session.plugin;
    if (!plugin.openEditor(session.window.parentHandle()))
        throw std::runtime_error("the module opened no editor");
    session.window.movePointerAway();
    // Lets the editor settle before the first readings, which keeps the cost of opening it out of
    // the result.
    plugin.idleEditorFor(500ms);

    const double uiStart = threadSeconds();
    const double frameworkStart = frameworkThreadSeconds();
    const double serverStart = otherProcessSeconds(session.server.processId());
    AudioThread audio(plugin, moving);
    plugin.idleEditorFor(duration);
    const double ui = threadSeconds() - uiStart;
    const double server = otherProcessSeconds(session.server.processId()) - serverStart;
    // Stopped only after the idle loop and the server have been read, so waiting for the join adds
    // nothing to those two.
    const double audioPath = audio.stop();
    const double framework = frameworkThreadSeconds() - frameworkStart;
    plugin.closeEditor();

    // A share of one core: 0.25 s of CPU time over 10 s is 2.5 %.
    const auto percent = [&duration](double seconds)
    { return 100.0 * seconds / static_cast<double>(duration.count()); };
    std::printf(
        "%-12s  idle loop %5.2f %%  framework threads %5.2f %%  X server %5.2f %%  (audio path %5.2f %%)\n",
        moving ? "moving meter" : "at rest", percent(ui), percent(framework), percent(server),
        percent(audioPath));
}

int cpu(std::chrono::seconds duration)
{
    Session session;
    session.plugin.start(sampleRate, blockSize);
    std::printf("editor open for %lld s each; host idles every 5 ms; audio in %d-sample blocks at %.0f Hz; "
                "shares of one core\n",
                static_cast<long long>(duration.count()), blockSize, static_cast<double>(sampleRate));
    measure(session, false, duration);
    measure(session, true, duration);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "screenshot" && argc == 3)
            return screenshot(argv[2]);
        // Text that is not a number makes stoi throw, which ends in the handler below with code 1
        // and not in the usage message.
        if (command == "cpu")
            return cpu(std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 10));
        std::fprintf(stderr, "usage: editor_host screenshot <file.png> | editor_host cpu [seconds]\n");
        return 2;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "editor_host: %s\n", error.what());
        return 1;
    }
}
