// tessary-render: an offline host that loads the VST2 module through its entry point, as a host does, and
// renders audio files (or a demo phrase it makes itself) through it, with an optional plot.
// Usage: tessary-render --help

#include "testing/Vst2Host.h"
#include "tools/render/DemoPhrase.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderPlot.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <unistd.h>

namespace
{
using tessary::host::Vst2Module;
using tessary::host::Vst2Plugin;
using namespace tessary::render;

// Set by SIGINT or SIGTERM; the render loop stops at its next block and removes what it wrote.
std::atomic<int> interruptingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free flag");

extern "C" void onInterrupt(int signalNumber)
{
    interruptingSignal.store(signalNumber, std::memory_order_relaxed);
}

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    // A second Ctrl-C ends the program at once.
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct Interrupted
{
    int signalNumber;
};

void stopIfInterrupted()
{
    if (const int signalNumber = interruptingSignal.load(std::memory_order_relaxed); signalNumber != 0)
        throw Interrupted{signalNumber};
}

[[noreturn]] void fileError(const juce::String& message)
{
    throw RenderError(message.toStdString(), fileExitCode);
}

juce::String quoted(const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// A file written under a temporary name beside its target and renamed onto it only when complete, so an
// output is either whole or absent.
class PendingFile
{
public:
    explicit PendingFile(const juce::File& targetFile)
        : target(targetFile),
          temporary(targetFile.getSiblingFile("." + targetFile.getFileName() + ".partial-" +
                                              juce::String(static_cast<int>(getpid()))))
    {
    }

    ~PendingFile()
    {
        if (!committed)
            temporary.deleteFile();
    }

    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    std::unique_ptr<juce::FileOutputStream> open() const
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary);
        if (!stream->openedOk())
            fileError("cannot write " + quoted(target) + ": " + stream->getStatus().getErrorMessage());
        return stream;
    }

    void commit()
    {
        if (!temporary.moveFileTo(target))
            fileError("cannot write " + quoted(target));
        committed = true;
    }

private:
    const juce::File target;
    const juce::File temporary;
    bool committed = false;
};

struct InputAudio
{
    juce::AudioBuffer<float> samples;
    double sampleRate;
    int bitsPerSample;
};

InputAudio readInput(const juce::File& file, juce::AudioFormatManager& formats)
{
    if (!file.exists())
        fileError("no such file: " + quoted(file));
    if (file.isDirectory())
        fileError(quoted(file) + " is a folder, not an audio file");
    auto stream = std::make_unique<juce::FileInputStream>(file);
    if (!stream->openedOk())
        fileError("cannot read " + quoted(file) + ": " + stream->getStatus().getErrorMessage());

    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
    if (reader == nullptr)
        fileError(quoted(file) + " is not a WAV, AIFF or FLAC file");
    if (reader->numChannels > 2)
        fileError(quoted(file) + " has " + juce::String(reader->numChannels) +
                  " channels; Tessary renders mono and stereo files");
    if (reader->numChannels == 0 || reader->sampleRate <= 0.0)
        fileError(quoted(file) + " holds no audio");
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        fileError(quoted(file) + " is too long to render in one go");

    const auto frames = static_cast<int>(reader->lengthInSamples);
    InputAudio input{juce::AudioBuffer<float>(static_cast<int>(reader->numChannels), frames),
                     reader->sampleRate, static_cast<int>(reader->bitsPerSample)};
    if (!reader->read(&input.samples, 0, frames, 0, true, true))
        fileError("cannot read " + quoted(file));
    return input;
}

juce::AudioBuffer<float> resample(const juce::AudioBuffer<float>& samples, double fromRate, double toRate)
{
    const double ratio = fromRate / toRate;
    const auto frames = static_cast<int>(std::ceil(samples.getNumSamples() / ratio));
    juce::AudioBuffer<float> result(samples.getNumChannels(), frames);
    for (int channel = 0; channel < samples.getNumChannels(); ++channel)
    {
        // The interpolator reads ahead of what it writes: the source gets a tail of silence to read.
        std::vector<float> source(static_cast<size_t>(samples.getNumSamples() + 64), 0.0f);
        std::copy_n(samples.getReadPointer(channel), samples.getNumSamples(), source.begin());
        juce::WindowedSincInterpolator interpolator;
        interpolator.process(ratio, source.data(), result.getWritePointer(channel), frames);
    }
    return result;
}

// The module installed or built beside this program: vst2/ in the build tree, ~/.vst beside ~/.local/bin,
// lib/vst beside a system's bin (/usr/bin, /usr/local/bin).
juce::File defaultModule()
{
    // The program's own file as the system knows it (/proc/self/exe): when the shell found the program by
    // name on PATH, the framework's currentExecutableFile is only that name, taken in the current folder.
    const auto folder = juce::File::getSpecialLocation(juce::File::hostApplicationPath).getParentDirectory();
    for (const auto& candidate :
         {folder.getChildFile("vst2/Tessary.so"), folder.getChildFile("../../.vst/Tessary.so"),
          folder.getChildFile("../lib/vst/Tessary.so")})
        if (candidate.existsAsFile())
            return candidate;
    throw RenderError("no Tessary module beside this program: give --plugin PATH", fileExitCode);
}

std::unique_ptr<Vst2Module> loadModule(const tessary::render::RenderOptions& options)
{
    const auto path = options.pluginPath.empty() ? defaultModule() : juce::File(options.pluginPath);
    if (!path.existsAsFile())
        fileError("no such module: " + quoted(path));
    try
    {
        return std::make_unique<Vst2Module>(path.getFullPathName().toStdString());
    }
    catch (const std::exception& error)
    {
        throw RenderError(error.what(), fileExitCode);
    }
}

int parameterIndex(Vst2Plugin& plugin, const std::string& name)
{
    for (int index = 0; index < plugin.effect()->numParams; ++index)
        if (plugin.text(vst2::effGetParamName, index) == name)
            return index;
    juce::StringArray names;
    for (int index = 0; index < plugin.effect()->numParams; ++index)
        names.add(plugin.text(vst2::effGetParamName, index));
    throw RenderError("unknown parameter '" + name + "'; the parameters are " +
                          names.joinIntoString(", ").toStdString(),
                      usageExitCode);
}

// BYPASS is an editor switch, not a parameter: the only way in through the VST2 interface is the saved
// state, which holds it as an attribute of its element.
void turnBypassOn(Vst2Plugin& plugin)
{
    const auto chunk = plugin.getChunk(false);
    auto state = juce::AudioProcessor::getXmlFromBinary(chunk.data(), static_cast<int>(chunk.size()));
    if (state == nullptr || !state->hasAttribute("bypassed"))
        fileError("the module's saved state has no BYPASS switch");
    state->setAttribute("bypassed", 1);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary(*state, changed);
    const auto* bytes = static_cast<const std::uint8_t*>(changed.getData());
    plugin.setChunk({bytes, bytes + changed.getSize()}, false);
}

// A new instance with the settings of the command line, ready to process.
std::unique_ptr<Vst2Plugin> createInstance(const Vst2Module& module, const RenderOptions& options,
                                           int channels, double sampleRate)
{
    auto plugin = std::make_unique<Vst2Plugin>(module);
    if (!plugin->isLoaded())
        fileError("the module created no instance");
    if (!plugin->setChannels(channels))
        fileError("the module does not take " + juce::String(channels) + " channels in and out");
    if (options.bypass)
        turnBypassOn(*plugin);
    for (const auto& setting : options.settings)
        plugin->setParameter(parameterIndex(*plugin, setting.name), setting.value);
    plugin->start(static_cast<float>(sampleRate), options.blockSize);
    return plugin;
}

void listParameters(Vst2Plugin& plugin)
{
    std::printf("%-5s %-12s %-8s %s\n", "index", "name", "value", "text");
    for (int index = 0; index < plugin.effect()->numParams; ++index)
        std::printf("%-5d %-12s %-8g %s\n", index, plugin.text(vst2::effGetParamName, index).c_str(),
                    static_cast<double>(plugin.getParameter(index)),
                    plugin.text(vst2::effGetParamDisplay, index).c_str());
}

// A bar on stderr when a person watches it; nothing at all when stderr is a file or a pipe.
class ProgressBar
{
public:
    explicit ProgressBar(long long totalFramesToUse)
        : totalFrames(std::max(1LL, totalFramesToUse)), shown(isatty(STDERR_FILENO) != 0)
    {
    }

    ~ProgressBar()
    {
        if (shown && drawnPercent >= 0)
            std::fputs("\n", stderr);
    }

    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(long long frames)
    {
        const auto percent = static_cast<int>(std::min(100LL, frames * 100 / totalFrames));
        if (!shown || percent == drawnPercent)
            return;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
        drawnPercent = percent;
    }

private:
    const long long totalFrames;
    const bool shown;
    int drawnPercent = -1;
};

// The delay lines hold one second at 44.1 kHz, whatever the rate: after that many quiet frames no echo is
// left to come.
constexpr int longestEchoFrames = 44100;
constexpr double automaticTailLimitSeconds = 30.0;
const float quietLevel = juce::Decibels::decibelsToGain(-90.0f);

// Runs the input and then silence through the plug-in block by block, handing each output block on, until
// the tail is done: a fixed length, or until the echoes have decayed.
template <typename OutputBlock>
long long renderThrough(Vst2Plugin& plugin, const juce::AudioBuffer<float>& input,
                        std::optional<double> tailSeconds, double sampleRate, int blockSize,
                        ProgressBar* progress, OutputBlock&& outputBlock)
{
    const int channels = input.getNumChannels();
    const long long inputFrames = input.getNumSamples();
    const auto tailFrames =
        static_cast<long long>(std::llround(tailSeconds.value_or(automaticTailLimitSeconds) * sampleRate));
    juce::AudioBuffer<float> block(channels, blockSize);
    long long done = 0;
    long long quietFrames = 0;
    while (done < inputFrames + tailFrames)
    {
        if (!tailSeconds.has_value() && done >= inputFrames && quietFrames >= longestEchoFrames)
            break;
        stopIfInterrupted();
        const auto frames = static_cast<int>(std::min<long long>(blockSize, inputFrames + tailFrames - done));
        block.clear();
        if (done < inputFrames)
        {
            const auto fromInput = static_cast<int>(std::min<long long>(frames, inputFrames - done));
            for (int channel = 0; channel < channels; ++channel)
                block.copyFrom(channel, 0, input, channel, static_cast<int>(done), fromInput);
        }
        float* pointers[2] = {block.getWritePointer(0), block.getWritePointer(channels - 1)};
        plugin.processReplacing(pointers, pointers, frames);
        for (int i = 0; i < frames; ++i)
        {
            bool quiet = true;
            for (int channel = 0; channel < channels; ++channel)
                quiet = quiet && std::abs(pointers[channel][i]) < quietLevel;
            quietFrames = quiet ? quietFrames + 1 : 0;
        }
        outputBlock(static_cast<const float* const*>(pointers), frames);
        done += frames;
        if (progress != nullptr)
            progress->update(done);
    }
    return done;
}

tessary::render::ImpulseResponse measureImpulse(const Vst2Module& module, const RenderOptions& options,
                                                int channels, double sampleRate)
{
    constexpr double longestDiagramSeconds = 10.0;
    auto plugin = createInstance(module, options, channels, sampleRate);
    juce::AudioBuffer<float> click(channels, 1);
    for (int channel = 0; channel < channels; ++channel)
        click.setSample(channel, 0, 1.0f);
    tessary::render::ImpulseResponse response{std::vector<std::vector<float>>(static_cast<size_t>(channels)),
                                              sampleRate};
    std::optional<double> tail;
    if (options.tailSeconds.has_value())
        tail = std::min(*options.tailSeconds, longestDiagramSeconds);
    const auto frames =
        renderThrough(*plugin, click, tail, sampleRate, options.blockSize, nullptr,
                      [&response](const float* const* block, int numFrames)
                      {
                          for (size_t channel = 0; channel < response.channels.size(); ++channel)
                              response.channels[channel].insert(response.channels[channel].end(),
                                                                block[channel], block[channel] + numFrames);
                      });
    const auto kept =
        static_cast<size_t>(std::min<long long>(frames, std::llround(longestDiagramSeconds * sampleRate)));
    for (auto& samples : response.channels)
        samples.resize(kept);
    return response;
}

std::unique_ptr<juce::AudioFormat> outputFormatFor(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (extension == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    throw RenderError("cannot write '" + file.getFileName().toStdString() +
                          "': the output must end in .wav or .flac",
                      usageExitCode);
}

int outputBits(juce::AudioFormat& format, std::optional<int> asked, int inputBits)
{
    const auto possible = format.getPossibleBitDepths();
    if (asked.has_value())
    {
        if (!possible.contains(*asked))
            throw RenderError(format.getFormatName().toStdString() + " cannot hold " +
                                  std::to_string(*asked) + " bits",
                              usageExitCode);
        return *asked;
    }
    // The input's own depth where the format holds it, or the deepest it does.
    return possible.contains(inputBits) ? inputBits : possible.getLast();
}

void checkOutputIsFree(const juce::File& file, bool force)
{
    if (file.isDirectory())
        fileError(quoted(file) + " is a folder");
    if (file.exists() && !force)
        fileError(quoted(file) + " exists; give --force to replace it");
}

int run(const RenderOptions& options)
{
    if (options.help)
    {
        std::fputs(usageText, stdout);
        return 0;
    }

    const auto output = options.output.has_value()
                            ? juce::File::getCurrentWorkingDirectory().getChildFile(*options.output)
                            : juce::File();
    const auto plotFile = options.plot.has_value()
                              ? juce::File::getCurrentWorkingDirectory().getChildFile(*options.plot)
                              : juce::File();
    std::unique_ptr<juce::AudioFormat> format;
    if (options.output.has_value())
    {
        format = outputFormatFor(output);
        checkOutputIsFree(output, options.force);
    }
    if (options.plot.has_value())
    {
        if (plotFile.getFileExtension().toLowerCase() != ".png")
            throw RenderError("the plot must be a .png file", usageExitCode);
        checkOutputIsFree(plotFile, options.force);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    constexpr double demoRate = 44100.0;
    constexpr int demoBits = 24;
    auto input =
        options.input.has_value()
            ? readInput(juce::File::getCurrentWorkingDirectory().getChildFile(*options.input), formats)
            : InputAudio{synthesizeDemoPhrase(options.sampleRate.value_or(demoRate)),
                         static_cast<double>(options.sampleRate.value_or(demoRate)), demoBits};
    const double rate = options.sampleRate.has_value() ? *options.sampleRate : input.sampleRate;
    if (rate != input.sampleRate)
        input.samples = resample(input.samples, input.sampleRate, rate);
    const int channels = input.samples.getNumChannels();

    const auto module = loadModule(options);
    auto plugin = createInstance(*module, options, channels, rate);
    if (options.list)
    {
        listParameters(*plugin);
        if (!options.output.has_value())
            return 0;
    }

    PendingFile pendingOutput(output);
    const int bits = outputBits(*format, options.bitsPerSample, input.bitsPerSample);
    auto stream = pendingOutput.open();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), rate, static_cast<unsigned int>(channels), bits, {}, 0));
    if (writer == nullptr)
        fileError("cannot write " + juce::String(bits) + "-bit " + format->getFormatName() + " at " +
                  juce::String(rate) + " Hz");
    stream.release(); // the writer owns it now

    Waveform inputWave(channels, rate), outputWave(channels, rate);
    inputWave.add(input.samples.getArrayOfReadPointers(), input.samples.getNumSamples());
    {
        const auto expected = input.samples.getNumSamples() +
                              std::llround(options.tailSeconds.value_or(automaticTailLimitSeconds) * rate);
        ProgressBar progress(expected);
        renderThrough(*plugin, input.samples, options.tailSeconds, rate, options.blockSize, &progress,
                      [&](const float* const* block, int frames)
                      {
                          outputWave.add(block, frames);
                          if (!writer->writeFromFloatArrays(block, channels, frames))
                              fileError("cannot write " + quoted(output));
                      });
        progress.update(expected);
    }
    writer.reset(); // completes the file's header

    std::optional<PendingFile> pendingPlot;
    if (options.plot.has_value())
    {
        std::optional<ImpulseResponse> impulse;
        if (options.impulse)
            impulse = measureImpulse(*module, options, channels, rate);
        stopIfInterrupted();
        const auto image = drawPlot(inputWave, outputWave, impulse.has_value() ? &*impulse : nullptr);
        pendingPlot.emplace(plotFile);
        auto plotStream = pendingPlot->open();
        if (!juce::PNGImageFormat().writeImageToStream(image, *plotStream))
            fileError("cannot write " + quoted(plotFile));
        plotStream->flush();
    }

    stopIfInterrupted();
    pendingOutput.commit();
    std::printf("wrote %s\n", output.getFullPathName().toRawUTF8());
    if (pendingPlot.has_value())
    {
        pendingPlot->commit();
        std::printf("wrote %s\n", plotFile.getFullPathName().toRawUTF8());
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    catchInterrupts();
    // An offline render shows nothing. Kept off every X server (the framework would try :0 without a
    // DISPLAY), the module never holds a connection to the user's desktop, and never fails when it goes.
    setenv("DISPLAY", "no-display", 1);
    try
    {
        return run(parseOptions(std::vector<std::string>(argv + 1, argv + argc)));
    }
    catch (const RenderError& error)
    {
        std::fprintf(stderr, "tessary-render: %s\n", error.what());
        return error.exitCode;
    }
    catch (const Interrupted& interrupted)
    {
        std::fprintf(stderr, "tessary-render: interrupted; no output written\n");
        return 128 + interrupted.signalNumber;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tessary-render: %s\n", error.what());
        return fileExitCode;
    }
}
