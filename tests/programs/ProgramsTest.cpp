// The programs a musician runs, run as they would be: tessary-render on real audio files through the built
// VST2 module, and the standalone program on a private X server, with no sound card and with a JACK server
// of the test's own.

#include "testing/XvfbServer.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: its macros would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
using namespace std::chrono_literals;

struct Outcome
{
    int exitCode = -1; // -1 when ended by a signal
    int signalNumber = 0;
    std::string output, errors;
};

// A program started with its own environment changes; stdout and stderr are pipes, or stderr a terminal.
class Program
{
public:
    Program(const std::string& path, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {}, bool errorsToTerminal = false)
    {
        int outPipe[2], errorPipe[2];
        EXPECT_EQ(pipe(outPipe), 0);
        if (errorsToTerminal)
            EXPECT_EQ(openpty(&errorPipe[0], &errorPipe[1], nullptr, nullptr, nullptr), 0);
        else
            EXPECT_EQ(pipe(errorPipe), 0);
        pid = fork();
        if (pid == 0)
        {
            dup2(outPipe[1], STDOUT_FILENO);
            dup2(errorPipe[1], STDERR_FILENO);
            const int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, STDIN_FILENO);
            for (const auto& [name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errorPipe[1]);
        outFd = outPipe[0];
        errorFd = errorPipe[0];
    }

    ~Program()
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            finish();
        }
    }

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int signalNumber) const
    {
        if (pid > 0)
            kill(pid, signalNumber);
    }

    // Without reaping it: finish() still collects how it ended.
    bool isRunning() const
    {
        if (pid <= 0)
            return false;
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        return info.si_pid == 0;
    }

    // What the program has written to stderr so far, waiting up to the given time for a line with the text.
    std::string waitForErrorText(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (outcome.errors.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            readAvailable(20);
        return outcome.errors;
    }

    // Reads what the program writes meanwhile, so it never waits on a full pipe.
    void waitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (isRunning() && std::chrono::steady_clock::now() < end)
            if (outFd >= 0 || errorFd >= 0)
                readAvailable(20);
            else
                std::this_thread::sleep_for(20ms);
    }

    Outcome finish()
    {
        while (outFd >= 0 || errorFd >= 0)
            readAvailable(-1);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.signalNumber = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return outcome;
    }

private:
    void readAvailable(int timeoutMilliseconds)
    {
        std::vector<pollfd> fds;
        for (const int fd : {outFd, errorFd})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        if (fds.empty() || poll(fds.data(), fds.size(), timeoutMilliseconds) <= 0)
            return;
        for (const auto& entry : fds)
        {
            if (entry.revents == 0)
                continue;
            char buffer[4096];
            const auto count = read(entry.fd, buffer, sizeof(buffer));
            auto& fd = entry.fd == outFd ? outFd : errorFd;
            if (count <= 0)
            {
                close(fd);
                fd = -1;
                continue;
            }
            (entry.fd == outFd ? outcome.output : outcome.errors).append(buffer, static_cast<size_t>(count));
        }
    }

    pid_t pid = -1;
    int outFd = -1, errorFd = -1;
    Outcome outcome;
};

Outcome render(const std::vector<std::string>& arguments)
{
    return Program(TESSARY_RENDER_PATH, arguments).finish();
}

class RenderTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    std::string path(const char* name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }

    // A click at the start and a burst of noise near the end: the first echo of the click is easy to find.
    std::string writeInput(const char* name, juce::AudioFormat&& format, int channels, double rate, int bits,
                           int frames) const
    {
        juce::AudioBuffer<float> audio(channels, frames);
        audio.clear();
        juce::Random random(3);
        for (int channel = 0; channel < channels; ++channel)
        {
            audio.setSample(channel, 0, 0.8f);
            for (int i = std::max(1, frames - 1000); i < frames - 500; ++i)
                audio.setSample(channel, i, random.nextFloat() - 0.5f);
        }
        const auto file = folder.getChildFile(name);
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            new juce::FileOutputStream(file), rate, static_cast<unsigned int>(channels), bits, {}, 0));
        EXPECT_NE(writer, nullptr);
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
        return file.getFullPathName().toStdString();
    }

    struct Audio
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
        int bits = 0;
    };

    Audio read(const std::string& file) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(file)));
        if (reader == nullptr)
            return {};
        Audio audio{juce::AudioBuffer<float>(static_cast<int>(reader->numChannels),
                                             static_cast<int>(reader->lengthInSamples)),
                    reader->sampleRate, static_cast<int>(reader->bitsPerSample)};
        reader->read(&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true);
        return audio;
    }

    // Where the loudest sample lies within a stretch of the first channel.
    static int loudestBetween(const Audio& audio, int from, int to)
    {
        const auto* samples = audio.samples.getReadPointer(0);
        const auto* loudest = std::max_element(samples + from, samples + to,
                                               [](float a, float b) { return std::abs(a) < std::abs(b); });
        return static_cast<int>(loudest - samples);
    }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            names.add(entry.getFile().getFileName());
        return names;
    }

    // Named by the process: test processes running side by side must not share a folder.
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile("tessary-render-test-" + juce::String(getpid()), "");
};

TEST_F(RenderTest, BadInputGetsOneLineAndAnExitCodeAndNoOutput)
{
    const auto stereo = writeInput("in.wav", juce::WavAudioFormat(), 2, 44100.0, 24, 4410);
    const auto threeChannels = writeInput("three.wav", juce::WavAudioFormat(), 3, 44100.0, 16, 4410);
    juce::File(path("notes.txt")).replaceWithText("not audio");
    juce::File(path("exists.wav")).replaceWithText("keep me");
    juce::File(path("folder")).createDirectory();
    const auto out = path("out.wav");

    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
        int exitCode;
    };
    const Case cases[] = {
        {{path("missing.wav"), "-o", out}, "no such file", 1},
        {{path("folder"), "-o", out}, "is a folder", 1},
        {{path("notes.txt"), "-o", out}, "is not a WAV, AIFF or FLAC file", 1},
        {{threeChannels, "-o", out}, "has 3 channels", 1},
        {{stereo, "-o", out, "--set", "volume=0.5"}, "unknown parameter 'volume'", 2},
        {{stereo, "-o", out, "--set", "mix=half"}, "the value of mix is not a number: 'half'", 2},
        {{stereo, "-o", out, "--set", "mix=1.5"}, "must be from 0 to 1", 2},
        {{stereo, "-o", path("exists.wav")}, "exists; give --force to replace it", 1},
        {{stereo, "-o", path("out.mp3")}, "the output must end in .wav or .flac", 2},
        {{stereo, "-o", out, "--block", "0"}, "--block must be a whole number", 2},
        {{stereo, "-o", out, "--tail", "-1"}, "--tail must be from 0", 2},
        {{stereo}, "no output file", 2},
        {{stereo, "-o", out, "--frobnicate"}, "unknown option --frobnicate", 2},
        {{stereo, "-o", out, "--plugin", path("notes.txt")}, "cannot load", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const auto outcome = render(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.errors.rfind("tessary-render: ", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        EXPECT_FALSE(juce::File(out).exists());
    }
    EXPECT_EQ(juce::File(path("exists.wav")).loadFileAsString(), "keep me");
    EXPECT_EQ(filesInFolder().size(), 4) << filesInFolder().joinIntoString(", ");
}

// Each file keeps its channels, rate and depth, and the first echo of the click comes after the default
// delay: half of the line's 44100 samples, whatever the rate.
TEST_F(RenderTest, MonoAndStereoFilesInEachFormat)
{
    struct Case
    {
        const char* input;
        std::function<juce::AudioFormat*()> format;
        int channels;
        double rate;
        int bits;
        const char* output;
    };
    const Case cases[] = {
        {"stereo.wav", [] { return new juce::WavAudioFormat(); }, 2, 44100.0, 24, "stereo-out.wav"},
        {"mono.aiff", [] { return new juce::AiffAudioFormat(); }, 1, 48000.0, 16, "mono-out.wav"},
        {"stereo.flac", [] { return new juce::FlacAudioFormat(); }, 2, 96000.0, 24, "stereo-out.flac"},
        {"mono.flac", [] { return new juce::FlacAudioFormat(); }, 1, 44100.0, 16, "mono-out.flac"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        std::unique_ptr<juce::AudioFormat> format(c.format());
        const auto input = writeInput(c.input, std::move(*format), c.channels, c.rate, c.bits, 30000);
        const auto outcome = render({input, "-o", path(c.output), "--tail", "0.5"});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_TRUE(outcome.errors.empty())
            << "no progress bar when stderr is not a terminal: " << outcome.errors;
        const auto result = read(path(c.output));
        EXPECT_EQ(result.samples.getNumChannels(), c.channels);
        EXPECT_EQ(result.rate, c.rate);
        EXPECT_EQ(result.bits, c.bits);
        EXPECT_EQ(result.samples.getNumSamples(), 30000 + static_cast<int>(0.5 * c.rate));
        EXPECT_NEAR(loudestBetween(result, 1000, 28000), 22050, 2);
    }
}

TEST_F(RenderTest, TailIsTheGivenLengthOrLastsUntilTheEchoesHaveDecayed)
{
    const auto input = writeInput("in.wav", juce::WavAudioFormat(), 2, 44100.0, 24, 44100);
    ASSERT_EQ(render({input, "-o", path("fixed.wav"), "--tail", "2.5"}).exitCode, 0);
    EXPECT_EQ(read(path("fixed.wav")).samples.getNumSamples(), 44100 + 110250);

    ASSERT_EQ(render({input, "-o", path("decayed.wav")}).exitCode, 0);
    const auto decayed = read(path("decayed.wav"));
    const int length = decayed.samples.getNumSamples();
    EXPECT_GT(length, 44100 * 3);
    EXPECT_LT(length, 44100 * 31);
    const float quiet = juce::Decibels::decibelsToGain(-90.0f);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_LT(decayed.samples.getMagnitude(channel, length - 44100, 44100), quiet);
    EXPECT_GT(decayed.samples.getMagnitude(0, length - 2 * 44100, 44100), quiet)
        << "the tail stops soon after the last audible echo";

    ASSERT_EQ(
        render({input, "-o", path("short.wav"), "--set", "lfeedback=0", "--set", "rfeedback=0"}).exitCode, 0);
    EXPECT_LT(read(path("short.wav")).samples.getNumSamples(), length);
}

TEST_F(RenderTest, BypassPassesTheInputUnchanged)
{
    // Float samples, so the file itself adds no rounding on the way in or out.
    const auto input = writeInput("in.wav", juce::WavAudioFormat(), 2, 44100.0, 32, 20000);
    ASSERT_EQ(render({input, "-o", path("out.wav"), "--bypass", "--tail", "0"}).exitCode, 0);
    const auto in = read(input);
    const auto out = read(path("out.wav"));
    ASSERT_EQ(out.samples.getNumSamples(), in.samples.getNumSamples());
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < in.samples.getNumSamples(); ++i)
            ASSERT_EQ(out.samples.getSample(channel, i), in.samples.getSample(channel, i)) << i;
}

TEST_F(RenderTest, DemoPhraseWithImpulsePlot)
{
    const auto outcome =
        render({"-o", path("demo.wav"), "--plot", path("demo.png"), "--impulse", "--block", "100"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_NE(outcome.output.find(path("demo.png")), std::string::npos);
    const auto demo = read(path("demo.wav"));
    EXPECT_EQ(demo.samples.getNumChannels(), 2);
    EXPECT_GT(demo.samples.getMagnitude(0, demo.samples.getNumSamples()), 0.1f);
    const auto plot = juce::ImageFileFormat::loadFrom(juce::File(path("demo.png")));
    ASSERT_TRUE(plot.isValid());
    EXPECT_EQ(plot.getWidth(), 1200);
    // Three panels: input, output and the echo diagram.
    EXPECT_GT(plot.getHeight(), 3 * 200);
}

TEST_F(RenderTest, ListPrintsTheParametersWithValuesAndTexts)
{
    const auto outcome = render({"--list", "--set", "mix=0.25"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    for (const char* name : {"ldelay", "lfeedback", "lfilter", "lpanorama", "rdelay", "rfeedback", "rfilter",
                             "rpanorama", "output", "mix", "delaystereo"})
        EXPECT_NE(outcome.output.find(name), std::string::npos) << name;
    EXPECT_NE(outcome.output.find("0.25"), std::string::npos);
}

TEST_F(RenderTest, ProgressBarOnlyOnATerminal)
{
    Program program(TESSARY_RENDER_PATH, {"-o", path("demo.wav"), "--tail", "5"}, {}, true);
    const auto outcome = program.finish();
    ASSERT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.errors.find("rendering ["), std::string::npos);
    EXPECT_NE(outcome.errors.find("100%"), std::string::npos);
}

TEST_F(RenderTest, InterruptedRenderLeavesNoFile)
{
    for (const int signalNumber : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signalNumber);
        // An hour of tail: far longer than the test waits.
        Program program(TESSARY_RENDER_PATH, {"-o", path("long.wav"), "--tail", "3600"});
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (filesInFolder().isEmpty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(filesInFolder().isEmpty()) << "the render writes under a temporary name";
        program.signal(signalNumber);
        const auto outcome = program.finish();
        EXPECT_EQ(outcome.exitCode, 128 + signalNumber);
        EXPECT_NE(outcome.errors.find("interrupted; no output written"), std::string::npos) << outcome.errors;
        EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().joinIntoString(", ");
    }
}

// Windows of the X server with the given title, anywhere in the tree.
int countWindowsNamed(Display* display, Window window, const char* name)
{
    int count = 0;
    XTextProperty title{};
    if (XGetWMName(display, window, &title) != 0 && title.value != nullptr)
    {
        count += std::string(reinterpret_cast<const char*>(title.value), title.nitems) == name ? 1 : 0;
        XFree(title.value);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &numChildren) != 0)
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            count += countWindowsNamed(display, children[i], name);
        if (children != nullptr)
            XFree(children);
    }
    return count;
}

// The standalone program on a machine without a sound card: ALSA finds no card, the program gets a home
// folder of its own for its settings, and a private X server for its window.
class StandaloneTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.createDirectory());
        home.getChildFile("no-cards.conf").replaceWithText("# no sound cards\n");
    }

    void TearDown() override { home.deleteRecursively(); }

    std::map<std::string, std::string> environment() const
    {
        std::map<std::string, std::string> changes{
            {"HOME", home.getFullPathName().toStdString()},
            {"ALSA_CONFIG_PATH", home.getChildFile("no-cards.conf").getFullPathName().toStdString()},
            {"JACK_NO_START_SERVER", "1"},
            {"JACK_DEFAULT_SERVER", jackServer}};
#ifdef __SANITIZE_ADDRESS__
        // The framework unloads libX11 before the leak check at exit, and only the slow unwinder traces what
        // libX11 keeps for the process's life back to the framework's call the suppressions name.
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        changes["LSAN_OPTIONS"] =
            std::string(leakOptions != nullptr ? leakOptions : "") + ":fast_unwind_on_malloc=0";
#endif
        return changes;
    }

    // The program's window is open, and after a while the program still runs; then Ctrl-C on the terminal
    // ends it cleanly, and how it ended is in the outcome.
    static void expectRunsWithItsWindowUntilInterrupted(Program& program, Outcome& outcome)
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        int windows = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while ((windows = countWindowsNamed(display, DefaultRootWindow(display), "Tessary")) == 0 &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        XCloseDisplay(display);
        EXPECT_GE(windows, 1) << "the program's window is open";
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(program.isRunning()) << program.waitForErrorText("", 0ms);

        program.signal(SIGINT);
        outcome = program.finish();
        EXPECT_EQ(outcome.exitCode, 0)
            << "ended by signal " << outcome.signalNumber << ": " << outcome.errors;
    }

    const tessary::host::XvfbServer server;
    const juce::File home = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getNonexistentChildFile("tessary-home-" + juce::String(getpid()), "");
    const std::string jackServer = "tessary-test-" + std::to_string(getpid());
};

// No JACK server either: the program opens its window, says so in one line and keeps running. That line is
// all the terminal shows: nothing of the JACK library's own attempts to reach a server.
TEST_F(StandaloneTest, StartsCleanlyWithoutASoundCard)
{
    Program program(TESSARY_STANDALONE_PATH, {}, environment());
    const auto errors = program.waitForErrorText("tessary: ", 20s);
    EXPECT_NE(errors.find("tessary: no audio device found"), std::string::npos) << errors;
    EXPECT_NE(errors.find("running without sound"), std::string::npos) << errors;
    Outcome outcome;
    expectRunsWithItsWindowUntilInterrupted(program, outcome);
    EXPECT_EQ(outcome.errors.rfind("tessary: no audio device found", 0), 0u) << outcome.errors;
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
    for (const char* jackText : {"server", "Jack", "jack"})
        EXPECT_EQ(outcome.errors.find(jackText), std::string::npos) << outcome.errors;
}

// A JACK server of the test's own on the dummy back end, under a name of its own. It runs synchronously: each
// cycle waits for every client, so a busy machine slows the test down but never drops a block of audio.
// However the test ends, the program is interrupted as from its terminal, which closes its JACK client, and
// the server is asked to end; either is killed if it does not end.
class JackStandaloneTest : public StandaloneTest
{
protected:
    void SetUp() override
    {
        StandaloneTest::SetUp();
        jackd = std::make_unique<Program>(
            "/usr/bin/jackd",
            std::vector<std::string>{"--no-realtime", "--sync", "--timeout", "2000", "-n", jackServer, "-d",
                                     "dummy", "-r", "48000", "-p", "256"},
            std::map<std::string, std::string>{{"JACK_DEFAULT_SERVER", jackServer}});
        const auto ready = Program("/usr/bin/jack_wait", {"-s", jackServer, "-w", "-t", "10"}).finish();
        ASSERT_EQ(ready.exitCode, 0) << ready.output << ready.errors;
    }

    // A client that ended without closing keeps the server waiting for some seconds, and leaves semaphores
    // named after the server.
    void TearDown() override
    {
        if (standalone != nullptr)
        {
            standalone->signal(SIGINT);
            standalone->waitForExit(20s);
            standalone.reset();
        }
        if (jackd != nullptr)
        {
            jackd->signal(SIGTERM);
            jackd->waitForExit(30s);
            jackd.reset();
        }
        for (const auto& entry :
             juce::RangedDirectoryIterator(juce::File("/dev/shm"), false, "jack_sem.*_" + jackServer + "_*"))
            entry.getFile().deleteFile();
        StandaloneTest::TearDown();
    }

    Program& startStandalone()
    {
        standalone =
            std::make_unique<Program>(TESSARY_STANDALONE_PATH, std::vector<std::string>{}, environment());
        return *standalone;
    }

    std::unique_ptr<Program> jackd, standalone;
};

// A JACK client of the test's own: once asked, it plays one click from its output port and records a second
// and a quarter of what comes back on its two input ports, from the block of the click on.
class ClickRecorder
{
public:
    static constexpr float clickLevel = 0.5f;
    static constexpr size_t length = 60000;

    explicit ClickRecorder(const std::string& server)
    {
        jack_status_t status{};
        client =
            jack_client_open("tessary-test", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                             &status, server.c_str());
        if (client == nullptr)
            return;
        click = jack_port_register(client, "click", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        left = jack_port_register(client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right = jack_port_register(client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        jack_activate(client);
    }

    ~ClickRecorder()
    {
        if (client != nullptr)
            jack_client_close(client);
    }

    ClickRecorder(const ClickRecorder&) = delete;
    ClickRecorder& operator=(const ClickRecorder&) = delete;

    jack_client_t* handle() const { return client; }
    std::string name(const jack_port_t* port) const { return jack_port_name(port); }
    jack_port_t *click = nullptr, *left = nullptr, *right = nullptr;

    // Plays the click and waits for the recording; the client's thread has stopped when this returns.
    bool record(std::chrono::seconds timeout)
    {
        armed.store(true, std::memory_order_relaxed);
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (recorded.load(std::memory_order_relaxed) < length && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        jack_deactivate(client);
        return recorded.load(std::memory_order_relaxed) == length;
    }

    std::vector<float> leftRecording = std::vector<float>(length),
                       rightRecording = std::vector<float>(length);

private:
    static int process(jack_nframes_t frames, void* argument)
    {
        auto& self = *static_cast<ClickRecorder*>(argument);
        auto* out = static_cast<float*>(jack_port_get_buffer(self.click, frames));
        std::fill(out, out + frames, 0.0f);
        const auto position = self.recorded.load(std::memory_order_relaxed);
        if (!self.armed.load(std::memory_order_relaxed) || position == length)
            return 0;
        if (position == 0)
            out[0] = clickLevel;
        const auto count = std::min<size_t>(frames, length - position);
        for (auto [port, recording] :
             {std::pair{self.left, &self.leftRecording}, std::pair{self.right, &self.rightRecording}})
        {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(port, frames));
            std::copy(in, in + count, recording->begin() + static_cast<std::ptrdiff_t>(position));
        }
        self.recorded.store(position + count, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<size_t> recorded{0};
};

// Where a server runs, the program plays through it.
TEST_F(JackStandaloneTest, PlaysThroughJackWhereAServerRuns)
{
    auto& program = startStandalone();
    const auto errors = program.waitForErrorText("tessary: ", 20s);
    EXPECT_NE(errors.find("tessary: playing through system (JACK) at 48000 Hz"), std::string::npos) << errors;
    Outcome outcome;
    expectRunsWithItsWindowUntilInterrupted(program, outcome);
}

// The program runs in stereo with both inputs and outputs on the server's own ports, and its input is heard:
// a click into the first input only gives the dry click and the left echoes on the left output (the
// default delay is half the line's 44100 samples, whatever the rate), and nothing on the right.
TEST_F(JackStandaloneTest, ClickIntoTheFirstInputStaysOnTheLeft)
{
    auto& program = startStandalone();
    const auto errors = program.waitForErrorText("tessary: ", 20s);
    ASSERT_NE(errors.find("tessary: playing through"), std::string::npos) << errors;

    ClickRecorder recorder(jackServer);
    ASSERT_NE(recorder.handle(), nullptr);
    const char* const inputs[] = {"Tessary:in_1", "Tessary:in_2"};
    const char* const outputs[] = {"Tessary:out_1", "Tessary:out_2"};
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto number = std::to_string(channel + 1);
        auto* input = jack_port_by_name(recorder.handle(), inputs[channel]);
        auto* output = jack_port_by_name(recorder.handle(), outputs[channel]);
        ASSERT_NE(input, nullptr) << inputs[channel];
        ASSERT_NE(output, nullptr) << outputs[channel];
        EXPECT_TRUE(jack_port_connected_to(input, ("system:capture_" + number).c_str())) << inputs[channel];
        EXPECT_TRUE(jack_port_connected_to(output, ("system:playback_" + number).c_str()))
            << outputs[channel];
        jack_disconnect(recorder.handle(), ("system:capture_" + number).c_str(), inputs[channel]);
    }
    ASSERT_EQ(jack_connect(recorder.handle(), recorder.name(recorder.click).c_str(), inputs[0]), 0);
    ASSERT_EQ(jack_connect(recorder.handle(), outputs[0], recorder.name(recorder.left).c_str()), 0);
    ASSERT_EQ(jack_connect(recorder.handle(), outputs[1], recorder.name(recorder.right).c_str()), 0);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(recorder.record(10s));

    const auto& left = recorder.leftRecording;
    const auto& right = recorder.rightRecording;
    const auto loudestBetween = [&left](size_t from, size_t to)
    {
        const auto begin = left.begin() + static_cast<std::ptrdiff_t>(from);
        return static_cast<size_t>(std::max_element(begin, left.begin() + static_cast<std::ptrdiff_t>(to),
                                                    [](float a, float b)
                                                    { return std::abs(a) < std::abs(b); }) -
                                   left.begin());
    };
    const auto dry = loudestBetween(0, 4096);
    EXPECT_GT(std::abs(left[dry]), 0.1f * ClickRecorder::clickLevel) << "the input is heard";
    for (const size_t echo : {1u, 2u})
    {
        SCOPED_TRACE(echo);
        const auto at = loudestBetween(dry + echo * 22050 - 11000, dry + echo * 22050 + 11000);
        EXPECT_NEAR(static_cast<double>(at), static_cast<double>(dry + echo * 22050), 2.0);
        EXPECT_GT(std::abs(left[at]), 0.01f * std::abs(left[dry]));
    }
    const auto rightPeak = std::abs(*std::max_element(
        right.begin(), right.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LT(rightPeak, 1.0e-3f * std::abs(left[dry]))
        << "right " << right[dry] << " where the left's dry click is " << left[dry];
}
} // namespace

// The list names each parameter as --set takes it and as the other formats show it, with its value's text in
// its unit at the render's rate.
namespace
{
TEST_F(RenderTest, ListShowsDisplayNamesAndTextsWithUnitsAtTheRendersRate)
{
    const auto outcome = render({"--list", "--rate", "48000", "--set", "lpanorama=0.2", "--set", "mix=0.25"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    const struct
    {
        const char* name;
        const char* displayName;
        const char* text;
    } rows[] = {
        {"ldelay", "Left Delay", "459 ms"},  {"lfeedback", "Left Feedback", "50.0%"},
        {"lfilter", "Left LPF", "1800 Hz"},  {"lpanorama", "Left Pan", "60% L"},
        {"rdelay", "Right Delay", "459 ms"}, {"rfeedback", "Right Feedback", "50.0%"},
        {"rfilter", "Right LPF", "1800 Hz"}, {"rpanorama", "Right Pan", "100% R"},
        {"output", "Output", "0.0 dB"},      {"mix", "Mix", "25.0%"},
        {"delaystereo", "Width", "100.0%"},
    };
    const auto lines = juce::StringArray::fromLines(outcome.output);
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto* line = std::find_if(lines.begin(), lines.end(),
                                        [&](const juce::String& candidate)
                                        {
                                            return candidate.fromFirstOccurrenceOf(" ", false, false)
                                                .trimStart()
                                                .startsWith(juce::String(row.name) + " ");
                                        });
        ASSERT_NE(line, lines.end()) << outcome.output;
        EXPECT_TRUE(line->contains(juce::String(" ") + row.displayName + " ")) << *line;
        EXPECT_TRUE(line->trimEnd().endsWith(juce::String(" ") + row.text)) << *line;
    }
}
} // namespace
