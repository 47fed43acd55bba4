// The programs a musician runs, run as they would be: tessary-render on real audio files through the built
// VST2 module, and the standalone program on a private X server, with no sound card and with a JACK server
// of the test's own.

#include "testing/XvfbServer.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <random>
#include <regex>
#include <string>
#include <sys/resource.h>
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

// Limits a program runs under: its address space and the largest file it may write (past which writes
// fail, as on a full disk, rather than ending it with SIGXFSZ).
struct Limits
{
    rlim_t addressSpace = RLIM_INFINITY;
    rlim_t fileSize = RLIM_INFINITY;
    // Run as nobody when the tests run as root, whom no folder's permissions stop.
    bool unprivileged = false;
};

// A program started with its own environment changes; stdout and stderr are pipes, or stderr a terminal.
class Program
{
public:
    Program(const std::string& path, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment = {}, bool errorsToTerminal = false,
            const Limits& limits = {})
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
#if !defined(__SANITIZE_ADDRESS__)
            // AddressSanitizer's shadow memory lies far beyond any such limit.
            const rlimit addressSpace{limits.addressSpace, limits.addressSpace};
            setrlimit(RLIMIT_AS, &addressSpace);
#endif
            if (limits.fileSize != RLIM_INFINITY)
                std::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limits.fileSize, limits.fileSize};
            setrlimit(RLIMIT_FSIZE, &fileSize);
            constexpr uid_t nobody = 65534;
            if (limits.unprivileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0))
                _exit(126);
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

Outcome render(const std::vector<std::string>& arguments, const Limits& limits = {})
{
    return Program(TESSARY_RENDER_PATH, arguments, {}, false, limits).finish();
}

// Far below what holding a long file, or a header's word for its size, would take; far above what a
// render streaming block by block needs.
constexpr rlim_t streamingMemory = rlim_t{1} << 30;

class RenderTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    std::string path(const char* name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }

    // The framework's writer of `format` into a new file.
    static std::unique_ptr<juce::AudioFormatWriter>
    createWriter(const juce::File& file, juce::AudioFormat& format, double rate, size_t channels, int bits)
    {
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
            new juce::FileOutputStream(file), rate, static_cast<unsigned int>(channels), bits, {}, 0));
        EXPECT_NE(writer, nullptr);
        return writer;
    }

    // The framework's reader of a file, as a host would open it; nullptr where it reads none.
    static std::unique_ptr<juce::AudioFormatReader> openReader(const std::string& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(juce::File(file)));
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
        const auto writer = createWriter(file, format, rate, static_cast<size_t>(channels), bits);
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
        const auto reader = openReader(file);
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

    std::string writeBytes(const char* name, const std::string& bytes) const
    {
        const auto file = folder.getChildFile(name).getFullPathName().toStdString();
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "wb"), &std::fclose);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
        return file;
    }

    static std::string bytesOf(const std::string& file)
    {
        juce::MemoryBlock data;
        juce::File(file).loadFileAsData(data);
        return {static_cast<const char*>(data.getData()), data.getSize()};
    }

    // Integer samples, right-justified at the file's depth, as the framework reads them.
    struct Integers
    {
        std::vector<std::vector<int>> channels;
        double rate = 0.0;
        int bits = 0;
    };

    static Integers readIntegers(const std::string& file)
    {
        const auto reader = openReader(file);
        if (reader == nullptr)
            return {};
        const auto frames = static_cast<size_t>(reader->lengthInSamples);
        Integers result{std::vector<std::vector<int>>(reader->numChannels, std::vector<int>(frames)),
                        reader->sampleRate, static_cast<int>(reader->bitsPerSample)};
        std::vector<int*> pointers;
        for (auto& channel : result.channels)
            pointers.push_back(channel.data());
        reader->read(pointers.data(), static_cast<int>(pointers.size()), 0, static_cast<int>(frames), false);
        for (auto& channel : result.channels)
            for (auto& sample : channel)
                sample >>= 32 - result.bits;
        return result;
    }

    std::string writeIntegers(const char* name, juce::AudioFormat&& format, double rate, int bits,
                              const std::vector<std::vector<int>>& channels) const
    {
        const auto file = folder.getChildFile(name);
        const auto writer = createWriter(file, format, rate, channels.size(), bits);
        std::vector<std::vector<int>> justified = channels;
        std::vector<const int*> pointers;
        for (auto& channel : justified)
        {
            for (auto& sample : channel)
                sample = static_cast<int>(static_cast<unsigned int>(sample) << (32 - bits));
            pointers.push_back(channel.data());
        }
        pointers.push_back(nullptr);
        writer->write(pointers.data(), static_cast<int>(channels.front().size()));
        return file.getFullPathName().toStdString();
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

void putLittle(std::string& bytes, size_t at, std::uint32_t value, int size = 4)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void putBig(std::string& bytes, size_t at, std::uint32_t value, int size = 4)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * (size - 1 - i))) & 0xff);
}

// An AIFF sample rate: an 80-bit extended float, here of a whole number.
void putExtendedRate(std::string& bytes, size_t at, std::uint32_t rate)
{
    int exponent = 31;
    while ((rate >> exponent) == 0)
        --exponent;
    putBig(bytes, at, static_cast<std::uint32_t>(16383 + exponent), 2);
    putBig(bytes, at + 2, rate << (31 - exponent));
    putBig(bytes, at + 6, 0);
}

// A plain 44-byte-header WAV of 16-bit noise.
std::string wavBytes(int channels, std::uint32_t rate, int frames)
{
    std::string bytes(44, '\0');
    bytes.replace(0, 4, "RIFF");
    bytes.replace(8, 8, "WAVEfmt ");
    putLittle(bytes, 16, 16);
    putLittle(bytes, 20, 1, 2);
    putLittle(bytes, 22, static_cast<std::uint32_t>(channels), 2);
    putLittle(bytes, 24, rate);
    putLittle(bytes, 28, rate * 2 * static_cast<std::uint32_t>(channels));
    putLittle(bytes, 32, 2 * static_cast<std::uint32_t>(channels), 2);
    putLittle(bytes, 34, 16, 2);
    bytes.replace(36, 4, "data");
    const auto dataSize = static_cast<std::uint32_t>(frames * channels * 2);
    putLittle(bytes, 40, dataSize);
    putLittle(bytes, 4, 36 + dataSize);
    std::mt19937 random(5);
    for (std::uint32_t i = 0; i < dataSize; ++i)
        bytes.push_back(static_cast<char>(random() & 0xff));
    return bytes;
}

size_t chunkAt(const std::string& bytes, const char* id)
{
    const auto at = bytes.find(id, 12);
    EXPECT_NE(at, std::string::npos) << id;
    return at;
}

// Damaged files as they come from pipes, crashed recorders and bad copies. Each renders what it truly
// holds, with one warning line naming the file when frames are missing, or is refused in one line; none
// may take more memory than streaming needs.
TEST_F(RenderTest, DamagedFilesRenderWhatTheyHoldOrAreRefusedInOneLine)
{
    constexpr int frames = 20000;
    const auto wav = wavBytes(2, 44100, frames);
    const auto changed = [](std::string bytes, auto&& change)
    {
        change(bytes);
        return bytes;
    };
    const auto setWav = [&](size_t at, std::uint32_t value, int size = 4)
    { return changed(wav, [&](std::string& b) { putLittle(b, at, value, size); }); };
    const auto streamedWav = [&](std::uint32_t size)
    {
        return changed(wav,
                       [&](std::string& b)
                       {
                           putLittle(b, 4, size);
                           putLittle(b, 40, size);
                       });
    };
    // A chunk of its own between the format and the sound data, of the given declared size.
    const auto wavWithChunk = [&](std::uint32_t size, const std::string& body)
    {
        auto bytes = wav;
        std::string chunk = "LIST    " + body;
        putLittle(chunk, 4, size);
        bytes.insert(36, chunk);
        return bytes;
    };

    const auto aiff = bytesOf(writeInput("base.aiff", juce::AiffAudioFormat(), 2, 44100.0, 16, frames));
    const auto comm = chunkAt(aiff, "COMM");
    const auto ssnd = chunkAt(aiff, "SSND");
    const auto setAiff = [&](size_t at, std::uint32_t value)
    { return changed(aiff, [&](std::string& b) { putBig(b, at, value); }); };
    const auto flac = bytesOf(writeInput("base.flac", juce::FlacAudioFormat(), 2, 44100.0, 16, frames));
    // STREAMINFO follows "fLaC" and its block header; the total of frames is its last 36 bits but the
    // checksum's.
    constexpr size_t flacTotalAt = 8 + 14;

    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
        int exitCode;
        std::string message;          // empty: nothing on stderr
        int fewestFrames, mostFrames; // of the output, when it is written
    };
    const Case cases[] = {
        {"streamed with the unknown size 0x7FFFF000", "in.wav", streamedWav(0x7FFFF000u), 0, "", frames,
         frames},
        {"streamed with the unknown size 0xFFFFFFFF", "in.wav", streamedWav(0xFFFFFFFFu), 0, "", frames,
         frames},
        {"streamed with the unknown size 0", "in.wav", streamedWav(0), 0, "", frames, frames},
        {"truncated within the sound data", "in.wav", wav.substr(0, 44 + 40000), 0,
         "in.wav' is cut short: 10000 of 20000 frames", 10000, 10000},
        {"truncated within a frame", "in.wav", wav.substr(0, 44 + 40002), 0,
         "in.wav' is cut short: 10000 of 20000 frames", 10000, 10000},
        {"data larger than the file", "in.wav", setWav(40, 200000), 0,
         "in.wav' is cut short: 30000 of 50000 frames", frames, frames},
        {"header only", "in.wav", wav.substr(0, 44), 1, "holds no audio", -1, -1},
        {"no frames", "in.wav", setWav(40, 0).substr(0, 44), 1, "holds no audio", -1, -1},
        {"truncated within the format", "in.wav", wav.substr(0, 30), 1, "runs past the end of the file", -1,
         -1},
        {"truncated after the RIFF header", "in.wav", wav.substr(0, 12), 1, "holds no audio", -1, -1},
        {"empty", "in.wav", "", 1, "in.wav' is empty", -1, -1},
        {"rate of 700000000 Hz", "in.wav", setWav(24, 700000000u), 1, "sample rate of 700000000 Hz", -1, -1},
        {"rate of 0 Hz", "in.wav", setWav(24, 0), 1, "sample rate of 0 Hz", -1, -1},
        {"rate of 999 Hz", "in.wav", setWav(24, 999), 1, "sample rate of 999 Hz", -1, -1},
        {"no channels", "in.wav", setWav(22, 0, 2), 1, "in.wav' has 0 channels", -1, -1},
        {"65535 channels", "in.wav", setWav(22, 65535, 2), 1, "in.wav' has 65535 channels", -1, -1},
        {"format chunk larger than the file", "in.wav", setWav(16, 0x7FFFFFF0u), 1,
         "runs past the end of the file", -1, -1},
        {"format chunk of no bytes", "in.wav", setWav(16, 0), 1, "in.wav'", -1, -1},
        {"no bits per sample", "in.wav", setWav(34, 0, 2), 1, "in.wav'", -1, -1},
        {"frame size that is not the channels' samples", "in.wav", setWav(32, 1000, 2), 1, "in.wav'", -1, -1},
        {"chunk larger than the file", "in.wav", wavWithChunk(0x40000000u, "INFO"), 1,
         "runs past the end of the file", -1, -1},
        {"chunk of no bytes", "in.wav", wavWithChunk(0, ""), 0, "", frames, frames},
        {"AIFF streamed, with the length sox gives a pipe", "in.aiff",
         changed(aiff,
                 [&](std::string& b)
                 {
                     putBig(b, comm + 10, 0x7f000000u / 4);
                     putBig(b, ssnd + 4, 8 + 0x7f000000u / 4 * 4);
                 }),
         0, "", frames, frames},
        {"AIFF truncated within the sound data", "in.aiff", aiff.substr(0, ssnd + 16 + 40000), 0,
         "in.aiff' is cut short: 10000 of 20000 frames", 10000, 10000},
        {"AIFF header only", "in.aiff", aiff.substr(0, ssnd + 16), 1, "holds no audio", -1, -1},
        {"AIFF truncated within its format", "in.aiff", aiff.substr(0, comm + 12), 1,
         "runs past the end of the file", -1, -1},
        {"AIFF frame count the file cannot hold", "in.aiff", setAiff(comm + 10, 0x7FFFFFFFu), 1,
         "2147483647 frames", -1, -1},
        {"AIFF sound data larger than the file", "in.aiff", setAiff(ssnd + 4, 0x7FFFFFF0u), 0, "", frames,
         frames},
        {"AIFF rate of 700000000 Hz", "in.aiff",
         changed(aiff, [&](std::string& b) { putExtendedRate(b, comm + 16, 700000000u); }), 1,
         "sample rate of 700000000 Hz", -1, -1},
        {"AIFF with no channels", "in.aiff",
         changed(aiff, [&](std::string& b) { putBig(b, comm + 8, 0, 2); }), 1, "in.aiff' has 0 channels", -1,
         -1},
        {"FLAC truncated within its frames", "in.flac", flac.substr(0, flac.size() / 2), 0,
         "in.flac' is cut short", 1, frames - 1},
        {"FLAC header only", "in.flac", flac.substr(0, 42), 1, "holds no audio", -1, -1},
        {"FLAC behind an ID3 tag", "in.flac", std::string("ID3\x03\0\0\0\0\0\0", 10) + flac, 0, "", frames,
         frames},
        {"an ID3 tag before something else", "in.flac", std::string("ID3\x03\0\0\0\0\0\0", 10) + wav, 1,
         "is not a WAV, AIFF or FLAC file", -1, -1},
        {"FLAC declaring more frames than it holds", "in.flac",
         changed(flac, [&](std::string& b) { putBig(b, flacTotalAt, 40000); }), 0,
         "in.flac' is cut short: 20000 of 40000 frames", frames, frames},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = writeBytes(c.file, c.bytes);
        const auto out = path("out.wav");
        const auto outcome = render({input, "-o", out, "--tail", "0", "--force"}, {streamingMemory});
        EXPECT_EQ(outcome.signalNumber, 0);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.errors;
        if (c.message.empty())
            EXPECT_EQ(outcome.errors, "");
        else
        {
            EXPECT_EQ(outcome.errors.rfind("tessary-render: ", 0), 0u) << outcome.errors;
            EXPECT_NE(outcome.errors.find(c.message), std::string::npos) << outcome.errors;
            EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        }
        if (c.fewestFrames < 0)
            EXPECT_FALSE(juce::File(out).exists());
        else
        {
            const auto result = read(out);
            EXPECT_GE(result.samples.getNumSamples(), c.fewestFrames);
            EXPECT_LE(result.samples.getNumSamples(), c.mostFrames);
        }
        juce::File(out).deleteFile();
    }
}

// Single bits flipped in each header: whatever the header then says, the render ends in its own words (at
// most one line), never with a signal, and within the streaming bound.
TEST_F(RenderTest, FlippedHeaderBitsEndInOneLineAtMost)
{
    const std::pair<const char*, std::string> files[] = {
        {"flipped.wav", wavBytes(2, 44100, 5000)},
        {"flipped.aiff", bytesOf(writeInput("base.aiff", juce::AiffAudioFormat(), 2, 44100.0, 16, 5000))},
        {"flipped.flac", bytesOf(writeInput("base.flac", juce::FlacAudioFormat(), 1, 44100.0, 24, 5000))},
    };
    std::mt19937 random(11);
    for (const auto& [name, bytes] : files)
        for (int flip = 0; flip < 24; ++flip)
        {
            auto damaged = bytes;
            const auto bit = random() % (8 * 54);
            damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (1 << (bit % 8)));
            SCOPED_TRACE(std::string(name) + " bit " + std::to_string(bit));
            const auto out = path("out.wav");
            const auto outcome =
                render({writeBytes(name, damaged), "-o", out, "--tail", "0", "--force"}, {streamingMemory});
            EXPECT_EQ(outcome.signalNumber, 0);
            EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 1) << outcome.exitCode;
            EXPECT_LE(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
            if (!outcome.errors.empty())
            {
                EXPECT_EQ(outcome.errors.rfind("tessary-render: ", 0), 0u) << outcome.errors;
            }
            EXPECT_EQ(outcome.errors.find("std::"), std::string::npos) << outcome.errors;
            EXPECT_EQ(juce::File(out).exists(), outcome.exitCode == 0);
            juce::File(out).deleteFile();
        }
}

// Bypassed at the input's own depth, every format gives its input back bit for bit and at its length,
// whatever the block; the extremes of each depth included.
TEST_F(RenderTest, BypassGivesIntegerFilesBackBitForBit)
{
    struct Case
    {
        const char* input;
        std::function<juce::AudioFormat*()> format;
        int bits;
        const char* output;
        const char* block;
    };
    const Case cases[] = {
        {"in16.wav", [] { return new juce::WavAudioFormat(); }, 16, "out16.wav", "512"},
        {"in24.wav", [] { return new juce::WavAudioFormat(); }, 24, "out24.wav", "64"},
        {"in16.aiff", [] { return new juce::AiffAudioFormat(); }, 16, "out16a.wav", "4096"},
        {"in24.aiff", [] { return new juce::AiffAudioFormat(); }, 24, "out24a.wav", "512"},
        {"in16.flac", [] { return new juce::FlacAudioFormat(); }, 16, "out16.flac", "100"},
        {"in24.flac", [] { return new juce::FlacAudioFormat(); }, 24, "out24.flac", "512"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.input);
        const int largest = (1 << (c.bits - 1)) - 1;
        std::vector<std::vector<int>> samples(2, std::vector<int>(30000));
        std::mt19937 random(7);
        std::uniform_int_distribution<int> anyValue(-largest - 1, largest);
        for (auto& channel : samples)
            for (auto& sample : channel)
                sample = anyValue(random);
        samples[0][0] = largest;
        samples[0][1] = -largest - 1;
        std::unique_ptr<juce::AudioFormat> format(c.format());
        const auto input = writeIntegers(c.input, std::move(*format), 44100.0, c.bits, samples);
        const auto outcome = render({input, "-o", path(c.output), "--bypass", "--block", c.block});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");
        const auto result = readIntegers(path(c.output));
        EXPECT_EQ(result.bits, c.bits);
        ASSERT_EQ(result.channels.size(), 2u);
        EXPECT_EQ(result.channels[0].size(), samples[0].size()) << "the bypassed render has no tail";
        EXPECT_TRUE(result.channels == samples);
    }
}

// Fewer bits: rounded to the nearest step, not cut towards minus infinity; with TPDF dither by default,
// which spreads a level between two steps over its neighbours around the same mean.
TEST_F(RenderTest, FewerBitsRoundWithDitherUnlessItIsTurnedOff)
{
    std::vector<std::vector<int>> ramp(1, std::vector<int>(256 * 64));
    for (size_t i = 0; i < ramp[0].size(); ++i)
        ramp[0][i] = static_cast<int>(i) * 37 - 300000;
    const auto input = writeIntegers("ramp.wav", juce::WavAudioFormat(), 44100.0, 24, ramp);
    ASSERT_EQ(
        render({input, "-o", path("rounded.wav"), "--bypass", "--bits", "16", "--dither", "none"}).exitCode,
        0);
    const auto rounded = readIntegers(path("rounded.wav"));
    ASSERT_EQ(rounded.channels.size(), 1u);
    ASSERT_EQ(rounded.channels[0].size(), ramp[0].size());
    for (size_t i = 0; i < ramp[0].size(); ++i)
        ASSERT_EQ(rounded.channels[0][i], static_cast<int>(std::lround(ramp[0][i] / 256.0))) << ramp[0][i];

    // 100.5 steps of 16 bits.
    const std::vector<std::vector<int>> level(1, std::vector<int>(40000, 100 * 256 + 128));
    const auto between = writeIntegers("level.wav", juce::WavAudioFormat(), 44100.0, 24, level);
    ASSERT_EQ(render({between, "-o", path("dithered.wav"), "--bypass", "--bits", "16"}).exitCode, 0);
    const auto dithered = readIntegers(path("dithered.wav")).channels.at(0);
    const auto [lowest, highest] = std::minmax_element(dithered.begin(), dithered.end());
    EXPECT_GE(*lowest, 99);
    EXPECT_LE(*highest, 102);
    EXPECT_GE(*highest - *lowest, 1);
    double sum = 0.0;
    for (const int sample : dithered)
        sum += sample;
    EXPECT_NEAR(sum / static_cast<double>(dithered.size()), 100.5, 0.05);

    const auto outcome = render({between, "-o", path("bad.wav"), "--dither", "much"});
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_NE(outcome.errors.find("--dither must be tpdf or none"), std::string::npos) << outcome.errors;
}

// The automatic tail ends where the echoes have decayed, at the same frame whatever the block.
TEST_F(RenderTest, AutomaticTailDoesNotDependOnTheBlock)
{
    const auto input = writeInput("in.wav", juce::WavAudioFormat(), 2, 44100.0, 24, 30000);
    std::vector<int> lengths;
    for (const char* block : {"64", "512", "4096", "1000"})
    {
        const auto out = path((std::string("out-") + block + ".wav").c_str());
        ASSERT_EQ(render({input, "-o", out, "--block", block}).exitCode, 0);
        lengths.push_back(read(out).samples.getNumSamples());
    }
    for (const int length : lengths)
        EXPECT_EQ(length, lengths.front());
}

// What the output cannot hold, and a tail cut off with echoes still audible, is said in one line each.
TEST_F(RenderTest, ClippingAndACutTailAreReported)
{
    juce::AudioBuffer<float> loud(2, 20000);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            loud.setSample(channel, i, 1.4125f * std::sin(0.05f * static_cast<float>(i)));
    const auto loudFile = folder.getChildFile("loud.wav");
    {
        juce::WavAudioFormat wav;
        createWriter(loudFile, wav, 44100.0, 2, 32)
            ->writeFromAudioSampleBuffer(loud, 0, loud.getNumSamples());
    }
    const auto loudPath = loudFile.getFullPathName().toStdString();
    const auto cutLoud = writeBytes("cut.wav", bytesOf(loudPath).substr(0, 40000));
    const auto click = writeInput("click.wav", juce::WavAudioFormat(), 2, 44100.0, 16, 4410);
    std::vector<std::vector<int>> fullScale(1, std::vector<int>(4000));
    for (size_t i = 0; i < fullScale[0].size(); ++i)
        fullScale[0][i] = i % 2 == 0 ? 8388607 : -8388608;
    const auto fullScalePath = writeIntegers("full.wav", juce::WavAudioFormat(), 44100.0, 24, fullScale);

    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> message; // parts of the one line; none: nothing on stderr
    };
    const Case cases[] = {
        {"+3 dBFS into 24 bits",
         {loudPath, "--bypass", "--bits", "24"},
         {"samples clipped", "+3.0 dBFS", "--bits 32"}},
        {"+3 dBFS into 16 bits", {loudPath, "--bypass", "--bits", "16"}, {"samples clipped", "+3.0 dBFS"}},
        {"+3 dBFS into float", {loudPath, "--bypass", "--bits", "32"}, {}},
        {"full scale into 16 bits", {fullScalePath, "--bypass", "--bits", "16"}, {}},
        {"cut short and clipped", {cutLoud, "--bypass", "--bits", "16"}, {"is cut short", "samples clipped"}},
        {"full feedback",
         {click, "--set", "lfeedback=1", "--set", "rfeedback=1", "--bits", "32"},
         {"30 s", "still at", "dBFS", "--tail"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", path("out.wav"), "--force"});
        const auto outcome = render(arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
        if (c.message.empty())
            EXPECT_EQ(outcome.errors, "");
        else
            EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        for (const auto& part : c.message)
            EXPECT_NE(outcome.errors.find(part), std::string::npos) << part << " in " << outcome.errors;
    }
}

// A mono file takes the plug-in's mono layout unless --stereo sends it through both inputs of the stereo
// one; the mono layout's output is the stereo layout's left.
TEST_F(RenderTest, MonoFilesThroughEitherLayout)
{
    const auto mono = writeInput("mono.wav", juce::WavAudioFormat(), 1, 44100.0, 16, 30000);
    ASSERT_EQ(render({mono, "-o", path("mono-out.wav"), "--bits", "32", "--tail", "1"}).exitCode, 0);
    ASSERT_EQ(
        render({mono, "-o", path("stereo-out.wav"), "--bits", "32", "--tail", "1", "--stereo"}).exitCode, 0);
    const auto monoOut = read(path("mono-out.wav"));
    const auto stereoOut = read(path("stereo-out.wav"));
    ASSERT_EQ(monoOut.samples.getNumChannels(), 1);
    ASSERT_EQ(stereoOut.samples.getNumChannels(), 2);
    ASSERT_EQ(stereoOut.samples.getNumSamples(), monoOut.samples.getNumSamples());
    for (int i = 0; i < monoOut.samples.getNumSamples(); ++i)
        ASSERT_EQ(stereoOut.samples.getSample(0, i), monoOut.samples.getSample(0, i)) << i;

    const auto help = render({"--help"});
    EXPECT_NE(help.output.find("--stereo"), std::string::npos);
    EXPECT_NE(help.output.find("mono layout"), std::string::npos);
}

TEST_F(RenderTest, VersionNamesTheProgramAndTheModule)
{
    const auto outcome = render({"--version"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
    EXPECT_TRUE(std::regex_search(outcome.output,
                                  std::regex(R"(^tessary-render \d+\.\d+\.\d+\n.*module .*\d+\.\d+\.\d+)")))
        << outcome.output;
}

// A run killed outright leaves its partial file; the next run in that folder removes it, and leaves alone
// what a running render is writing.
TEST_F(RenderTest, PartialFilesOfKilledRunsAreCleanedUp)
{
    Program killed(TESSARY_RENDER_PATH, {"-o", path("long.wav"), "--tail", "3600"});
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (filesInFolder().isEmpty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(filesInFolder().isEmpty());
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.finish().signalNumber, SIGKILL);
    ASSERT_FALSE(filesInFolder().isEmpty()) << "a killed run cannot clean up after itself";

    const auto abandoned = filesInFolder()[0];
    Program running(TESSARY_RENDER_PATH, {"-o", path("running.wav"), "--tail", "3600"});
    while (!filesInFolder().joinIntoString(" ").contains(".running.wav.partial-") &&
           std::chrono::steady_clock::now() < end + 10s)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(filesInFolder().contains(abandoned)) << "the next run in the folder removes it";
    ASSERT_EQ(render({"-o", path("next.wav"), "--tail", "0"}).exitCode, 0);
    auto names = filesInFolder();
    names.sort(false);
    ASSERT_EQ(names.size(), 2) << names.joinIntoString(", ");
    EXPECT_TRUE(names[0].startsWith(".running.wav.partial-")) << "a running render's file is left alone";
    EXPECT_EQ(names[1], "next.wav");
    running.signal(SIGTERM);
    running.finish();
}

// A failed write says why, in one line, and leaves nothing behind.
TEST_F(RenderTest, FailedWritesSayWhy)
{
    struct Case
    {
        const char* name;
        std::string output;
        Limits limits;
        const char* reason;
    };
    const Case cases[] = {
        {"disk full", path("out.wav"), {RLIM_INFINITY, 100000}, "File too large"},
        {"no such folder", path("missing/out.wav"), {}, "No such file or directory"},
        {"read-only folder",
         path("locked/out.wav"),
         {RLIM_INFINITY, RLIM_INFINITY, true},
         "Permission denied"},
        {"disk full, FLAC", path("out.flac"), {RLIM_INFINITY, 100000}, "File too large"},
    };
    const juce::File locked(path("locked"));
    ASSERT_TRUE(locked.createDirectory());
    ASSERT_TRUE(locked.setReadOnly(true));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto outcome = render({"-o", c.output, "--tail", "5"}, c.limits);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.errors.rfind("tessary-render: cannot write ", 0), 0u) << outcome.errors;
        EXPECT_NE(outcome.errors.find(c.reason), std::string::npos) << outcome.errors;
        EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1) << outcome.errors;
        EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().joinIntoString(", ");
        EXPECT_EQ(locked.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
    locked.setReadOnly(false);
}

TEST_F(RenderTest, BitDepths)
{
    // Every depth the output cannot take gets the same answer.
    for (const char* bits : {"8", "20", "12", "64"})
    {
        SCOPED_TRACE(bits);
        const auto outcome = render({"-o", path("out.wav"), "--bits", bits});
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.errors, "tessary-render: --bits must be 16, 24 or 32\n");
    }
    const auto eightBits = writeInput("eight.wav", juce::WavAudioFormat(), 1, 44100.0, 8, 4410);
    ASSERT_EQ(render({eightBits, "-o", path("out.wav"), "--tail", "0"}).exitCode, 0);
    EXPECT_EQ(read(path("out.wav")).bits, 16);
}

// What we write, sox and the framework both read without a word, at every depth.
TEST_F(RenderTest, OutputHeadersReadCleanlyBySoxAndTheFramework)
{
    for (const char* bits : {"16", "24", "32"})
        for (const char* name : {"out.wav", "out.flac"})
        {
            if (std::string(name) == "out.flac" && std::string(bits) == "32")
                continue;
            SCOPED_TRACE(std::string(name) + " " + bits);
            const auto out = path(name);
            ASSERT_EQ(render({"-o", out, "--bits", bits, "--tail", "0.5", "--force"}).exitCode, 0);
            const auto sox = Program("/usr/bin/sox", {out, "-n"}).finish();
            EXPECT_EQ(sox.exitCode, 0);
            EXPECT_EQ(sox.errors, "");
            const auto result = read(out);
            EXPECT_EQ(result.bits, std::stoi(bits));
            EXPECT_EQ(result.samples.getNumSamples(), 88200 + 22050);
        }
}

// The plot's title line names the settings that differ from the defaults: plots of the same settings share
// their header, plots of other settings do not.
TEST_F(RenderTest, PlotTitleNamesTheChangedSettings)
{
    const auto header = [this](const std::vector<std::string>& settings, const char* name)
    {
        std::vector<std::string> arguments{"-o", path("out.wav"), "--force", "--tail",
                                           "0",  "--plot",        path(name)};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        EXPECT_EQ(render(arguments).exitCode, 0);
        const auto image = juce::ImageFileFormat::loadFrom(juce::File(path(name)));
        return image.getClippedImage({0, 0, image.getWidth(), 34}).createCopy();
    };
    const auto same = [](const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };
    const auto defaults = header({}, "defaults.png");
    EXPECT_TRUE(same(defaults, header({"--set", "mix=0.5"}, "mix-default.png")))
        << "a setting at its default is not named";
    EXPECT_FALSE(same(defaults, header({"--set", "mix=0.25"}, "mix.png")));
    EXPECT_FALSE(same(defaults, header({"--bypass"}, "bypass.png")));
}

// A rate change streams with the rest: the output has the new rate and the input's length at it, the click
// stays where it was and its echo comes half the line's 44100 samples later, whatever the rate.
TEST_F(RenderTest, RateChangeStreamsWithTheRender)
{
    struct Case
    {
        double from;
        const char* to;
        int channels;
    };
    const Case cases[] = {{44100.0, "48000", 2}, {96000.0, "44100", 1}, {48000.0, "96000", 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.to);
        constexpr int frames = 60000;
        const auto name = "in-" + std::to_string(c.channels) + "-" + c.to + ".wav";
        const auto input = writeInput(name.c_str(), juce::WavAudioFormat(), c.channels, c.from, 24, frames);
        const auto outcome = render({input, "-o", path("out.wav"), "--force", "--rate", c.to, "--tail", "0"},
                                    {streamingMemory});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        EXPECT_EQ(outcome.errors, "");
        const auto result = read(path("out.wav"));
        const double rate = std::stod(c.to);
        EXPECT_EQ(result.rate, rate);
        EXPECT_EQ(result.samples.getNumChannels(), c.channels);
        EXPECT_NEAR(result.samples.getNumSamples(), frames * rate / c.from, 2.0);
        EXPECT_NEAR(loudestBetween(result, 0, 1000), 0, 2);
        // Before the noise at the input's end, at every rate here.
        EXPECT_NEAR(loudestBetween(result, 1000, 24000), 22050, 2);
    }
}

// Files as sox writes them, in every kind of sample it writes, read as sox reads them: bypassed into float,
// the output holds sox's own reading of the input bit for bit: its 32-bit float samples, or else its reading
// as its own 32-bit integers (undithered), each to the nearest float.
TEST_F(RenderTest, EveryKindOfSampleReadsAsSoxReadsIt)
{
    const std::vector<std::vector<std::string>> kinds = {
        {"-b", "8", "-e", "unsigned-integer", "u8.wav"},
        {"-b", "16", "s16.wav"},
        {"-b", "24", "s24.wav"},
        {"-b", "32", "-e", "signed-integer", "s32.wav"},
        {"-b", "32", "-e", "floating-point", "f32.wav"},
        {"-b", "64", "-e", "floating-point", "f64.wav"},
        {"-c", "1", "-b", "24", "mono24.wav"},
        {"-b", "8", "s8.aiff"},
        {"-b", "16", "s16.aiff"},
        {"-b", "24", "s24.aiff"},
        {"-b", "32", "s32.aiff"},
        {"-t", "aifc", "-b", "16", "s16.aifc"},
        {"-t", "aifc", "-e", "floating-point", "-b", "32", "f32.aifc"},
        {"-b", "8", "s8.flac"},
        {"-b", "16", "s16.flac"},
        {"-c", "1", "-b", "24", "mono24.flac"},
    };
    for (const auto& kind : kinds)
    {
        const auto input = path(kind.back().c_str());
        SCOPED_TRACE(kind.back());
        std::vector<std::string> make{"-n", "-r", "48000", "-c", "2"};
        make.insert(make.end(), kind.begin(), kind.end() - 1);
        make.insert(make.end(), {input, "synth", "0.3", "sine", "440", "sine", "1000", "gain", "-0.5"});
        ASSERT_EQ(Program("/usr/bin/sox", make).finish().exitCode, 0);
        const auto outcome = render({input, "-o", path("out.wav"), "--bypass", "--bits", "32", "--force"});
        ASSERT_EQ(outcome.exitCode, 0) << outcome.errors;
        const bool floats = std::find(kind.begin(), kind.end(), "floating-point") != kind.end() &&
                            std::find(kind.begin(), kind.end(), "32") != kind.end();
        const auto reference =
            Program("/usr/bin/sox", {"-D", input, "-t", floats ? "f32" : "s32", "-"}).finish().output;
        const auto result = read(path("out.wav"));
        ASSERT_EQ(static_cast<size_t>(result.samples.getNumSamples() * result.samples.getNumChannels()) * 4,
                  reference.size());
        std::vector<float> expected(reference.size() / 4);
        if (floats)
            std::memcpy(expected.data(), reference.data(), reference.size());
        else
        {
            std::vector<std::int32_t> integers(expected.size());
            std::memcpy(integers.data(), reference.data(), reference.size());
            for (size_t i = 0; i < integers.size(); ++i)
                expected[i] = static_cast<float>(integers[i]) / 2147483648.0f;
        }
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto channels = static_cast<size_t>(result.samples.getNumChannels());
            ASSERT_EQ(
                result.samples.getSample(static_cast<int>(i % channels), static_cast<int>(i / channels)),
                expected[i])
                << i;
        }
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
