// tessary-render: an offline host that loads the VST2 module through its entry point, as a host does, and
// renders audio files (or a demo phrase it makes itself) through it, with an optional plot.
// Usage: tessary-render --help

#include "processor/Identity.h"
#include "processor/Parameters.h"
#include "testing/Vst2Host.h"
#include "tools/render/AudioFileReader.h"
#include "tools/render/AudioFileWriter.h"
#include "tools/render/DemoPhrase.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/RenderPlot.h"
#include "tools/render/Resampler.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>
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

constexpr const char* partialMark = ".partial-";

// Partial files of renders that were killed before they could remove them: the process named in the file's
// name is gone.
void removeAbandonedPartials(const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator(
             folder, false, juce::String(".*") + partialMark + "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto pid = name.fromLastOccurrenceOf(partialMark, false, false);
        if (pid.containsOnly("0123456789") && pid.isNotEmpty() && kill(pid.getIntValue(), 0) != 0 &&
            errno == ESRCH)
            entry.getFile().deleteFile();
    }
}

// A file written under a temporary name beside its target and renamed onto it only when complete, so an
// output is either whole or absent. A run killed outright cannot remove its temporary file; the next run in
// the folder does.
class PendingFile
{
public:
    explicit PendingFile(const juce::File& targetFile)
        : target(targetFile),
          temporary(targetFile.getSiblingFile("." + targetFile.getFileName() + partialMark +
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

    OutputFile& open()
    {
        removeAbandonedPartials(target.getParentDirectory());
        file.emplace(temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString());
        return *file;
    }

    void commit()
    {
        file->close();
        if (std::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
            fileError("cannot write " + quoted(target) + ": " + juce::String(std::strerror(errno)));
        committed = true;
    }

private:
    const juce::File target;
    const juce::File temporary;
    std::optional<OutputFile> file;
    bool committed = false;
};

// Blocks of audio from wherever the input comes: a file read as it goes, or audio held in memory.
class BlockSource
{
public:
    virtual ~BlockSource() = default;
    virtual int numChannels() const = 0;
    // Fills up to `frames` frames of each channel; answers the frames filled, 0 at the end.
    virtual size_t read(float* const* channels, size_t frames) = 0;
};

class FileSource : public BlockSource
{
public:
    explicit FileSource(AudioFileReader& readerToUse) : reader(readerToUse) {}
    int numChannels() const override { return reader.layout().channels; }
    size_t read(float* const* channels, size_t frames) override { return reader.read(channels, frames); }

private:
    AudioFileReader& reader;
};

class MemorySource : public BlockSource
{
public:
    explicit MemorySource(const juce::AudioBuffer<float>& audioToUse) : audio(audioToUse) {}
    int numChannels() const override { return audio.getNumChannels(); }

    size_t read(float* const* channels, size_t frames) override
    {
        const auto count = std::min(frames, static_cast<size_t>(audio.getNumSamples()) - at);
        for (int channel = 0; channel < audio.getNumChannels(); ++channel)
            std::copy_n(audio.getReadPointer(channel, static_cast<int>(at)), count, channels[channel]);
        at += count;
        return count;
    }

private:
    const juce::AudioBuffer<float>& audio;
    size_t at = 0;
};

// Another source's audio at another rate, changed as it streams.
class ResampledSource : public BlockSource
{
public:
    ResampledSource(BlockSource& sourceToUse, double fromRate, double toRate)
        : source(sourceToUse), resampler(fromRate, toRate, sourceToUse.numChannels()),
          input(static_cast<size_t>(source.numChannels()), std::vector<float>(inputBlock)),
          output(input.size(), std::vector<float>(resampler.outputCapacityFor(inputBlock)))
    {
    }

    int numChannels() const override { return source.numChannels(); }

    size_t read(float* const* channels, size_t frames) override
    {
        while (outputAt == outputEnd && !drained)
            refill();
        const auto count = std::min(frames, outputEnd - outputAt);
        for (size_t channel = 0; channel < output.size(); ++channel)
            std::copy_n(output[channel].data() + outputAt, count, channels[channel]);
        outputAt += count;
        return count;
    }

private:
    void refill()
    {
        float* in[2] = {input.front().data(), input.back().data()};
        float* out[2] = {output.front().data(), output.back().data()};
        const auto got = inputEnded ? 0 : source.read(in, inputBlock);
        inputEnded = got == 0;
        // Once the input has ended, empty calls drain what the filter still holds.
        outputEnd = resampler.process(inputEnded ? nullptr : in, got, out, output.front().size());
        outputAt = 0;
        drained = inputEnded && outputEnd == 0;
    }

    static constexpr size_t inputBlock = 4096;
    BlockSource& source;
    Resampler resampler;
    std::vector<std::vector<float>> input, output;
    size_t outputAt = 0, outputEnd = 0;
    bool inputEnded = false, drained = false;
};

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

juce::File modulePath(const RenderOptions& options)
{
    const auto path = options.pluginPath.empty() ? defaultModule() : juce::File(options.pluginPath);
    if (!path.existsAsFile())
        fileError("no such module: " + quoted(path));
    return path;
}

std::unique_ptr<Vst2Module> loadModule(const RenderOptions& options)
{
    try
    {
        return std::make_unique<Vst2Module>(modulePath(options).getFullPathName().toStdString());
    }
    catch (const RenderError&)
    {
        throw;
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

// The names --set takes beside the names and texts a musician reads in the other formats, at the render's
// rate; a parameter this program does not know shows the module's own text.
void listParameters(Vst2Plugin& plugin, double sampleRate)
{
    std::printf("%-5s %-12s %-15s %-8s %s\n", "index", "name", "display name", "value", "text");
    for (int index = 0; index < plugin.effect()->numParams; ++index)
    {
        const auto name = plugin.text(vst2::effGetParamName, index);
        const auto value = plugin.getParameter(index);
        const auto row = std::find_if(tessary::parameterTable.begin(), tessary::parameterTable.end(),
                                      [&](const tessary::ParameterInfo& info) { return name == info.name; });
        const bool known = row != tessary::parameterTable.end();
        const auto text = known ? tessary::parameterText(row->index, value, static_cast<int>(sampleRate))
                                : juce::String(plugin.text(vst2::effGetParamDisplay, index));
        std::printf("%-5d %-12s %-15s %-8g %s\n", index, name.c_str(), known ? row->displayName : "",
                    static_cast<double>(value), text.toRawUTF8());
    }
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

// How long the rendering goes on after the input: a fixed time, or until the echoes have decayed, with a
// limit.
struct Tail
{
    long long frames;
    bool untilDecayed;
};

Tail tailFor(const RenderOptions& options, double sampleRate)
{
    // Bypassed, nothing rings on: the output is as long as the input.
    const double seconds = options.tailSeconds.value_or(options.bypass ? 0.0 : automaticTailLimitSeconds);
    return {std::llround(seconds * sampleRate), !options.tailSeconds.has_value() && !options.bypass};
}

struct Rendered
{
    long long inputFrames = 0;
    long long frames = 0;
    // Where the automatic tail reached its limit with echoes still to come: their peak in its last second.
    std::optional<float> cutTailPeak;
};

// Runs the input and then silence through the plug-in block by block, handing each input and output block
// on, until the tail is done. An automatic tail ends at the frame where the echoes have been quiet for as
// long as the line holds, whatever the block. A mono source into a stereo instance goes on both inputs.
template <typename InputBlock, typename OutputBlock>
Rendered renderThrough(Vst2Plugin& plugin, int channels, BlockSource& source, Tail tail, int blockSize,
                       ProgressBar* progress, InputBlock&& inputBlock, OutputBlock&& outputBlock)
{
    const auto block = static_cast<size_t>(blockSize);
    std::vector<std::vector<float>> buffer(static_cast<size_t>(channels), std::vector<float>(block));
    float* pointers[2] = {buffer.front().data(), buffer.back().data()};
    Rendered rendered;
    bool inputDone = false;
    long long quietFrames = 0;
    float lastSecondPeak = 0.0f;
    for (;;)
    {
        stopIfInterrupted();
        for (int channel = 0; channel < channels; ++channel)
            std::fill_n(pointers[channel], block, 0.0f);
        size_t fromInput = 0;
        while (!inputDone && fromInput < block)
        {
            float* at[2] = {pointers[0] + fromInput, pointers[1] + fromInput};
            const auto got = source.read(at, block - fromInput);
            inputDone = got == 0;
            fromInput += got;
        }
        if (fromInput > 0)
        {
            inputBlock(static_cast<const float* const*>(pointers), fromInput);
            if (source.numChannels() < channels)
                std::copy_n(pointers[0], fromInput, pointers[1]);
        }
        rendered.inputFrames += static_cast<long long>(fromInput);
        const auto end = rendered.inputFrames + tail.frames;
        const auto frames = inputDone ? static_cast<size_t>(std::min<long long>(static_cast<long long>(block),
                                                                                end - rendered.frames))
                                      : block;
        if (frames == 0)
            break;
        plugin.processReplacing(pointers, pointers, static_cast<int>(frames));
        size_t kept = frames;
        for (size_t i = 0; i < frames; ++i)
        {
            bool quiet = true;
            float loudest = 0.0f;
            for (int channel = 0; channel < channels; ++channel)
            {
                loudest = std::max(loudest, std::abs(pointers[channel][i]));
                quiet = quiet && std::abs(pointers[channel][i]) < quietLevel;
            }
            quietFrames = quiet ? quietFrames + 1 : 0;
            const auto frame = rendered.frames + static_cast<long long>(i);
            if (inputDone && frame >= end - longestEchoFrames)
                lastSecondPeak = std::max(lastSecondPeak, loudest);
            if (tail.untilDecayed && inputDone && frame + 1 >= rendered.inputFrames &&
                quietFrames >= longestEchoFrames)
            {
                kept = i + 1;
                break;
            }
        }
        outputBlock(static_cast<const float* const*>(pointers), kept);
        rendered.frames += static_cast<long long>(kept);
        if (progress != nullptr)
            progress->update(rendered.frames);
        if (kept < frames)
            break;
        if (inputDone && rendered.frames == end)
        {
            if (tail.untilDecayed && quietFrames < longestEchoFrames)
                rendered.cutTailPeak = lastSecondPeak;
            break;
        }
    }
    return rendered;
}

tessary::render::ImpulseResponse measureImpulse(const Vst2Module& module, const RenderOptions& options,
                                                int channels, double sampleRate)
{
    constexpr double longestDiagramSeconds = 10.0;
    auto plugin = createInstance(module, options, channels, sampleRate);
    juce::AudioBuffer<float> click(channels, 1);
    for (int channel = 0; channel < channels; ++channel)
        click.setSample(channel, 0, 1.0f);
    MemorySource source(click);
    tessary::render::ImpulseResponse response{std::vector<std::vector<float>>(static_cast<size_t>(channels)),
                                              sampleRate};
    // The diagram's tail: the one asked for, or until the echoes have decayed, even bypassed; 10 s at most.
    const auto longest = std::llround(longestDiagramSeconds * sampleRate);
    const Tail tail{options.tailSeconds.has_value()
                        ? std::min(std::llround(*options.tailSeconds * sampleRate), longest)
                        : longest,
                    !options.tailSeconds.has_value()};
    renderThrough(
        *plugin, channels, source, tail, options.blockSize, nullptr, [](const float* const*, size_t) {},
        [&response](const float* const* block, size_t numFrames)
        {
            for (size_t channel = 0; channel < response.channels.size(); ++channel)
                response.channels[channel].insert(response.channels[channel].end(), block[channel],
                                                  block[channel] + numFrames);
        });
    return response;
}

OutputFormat outputFormatFor(const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        return OutputFormat::wav;
    if (extension == ".flac")
        return OutputFormat::flac;
    throw RenderError("cannot write '" + file.getFileName().toStdString() +
                          "': the output must end in .wav or .flac",
                      usageExitCode);
}

// The depth asked for, or the input's where the format holds it, or the next deeper one it holds: 8 bits
// become 16, 20 become 24; float stays float in WAV.
int outputBits(OutputFormat format, std::optional<int> asked, const AudioLayout& input)
{
    const std::vector<int> possible =
        format == OutputFormat::wav ? std::vector<int>{16, 24, 32} : std::vector<int>{16, 24};
    const auto name = format == OutputFormat::wav ? std::string("WAV") : std::string("FLAC");
    if (asked.has_value())
    {
        if (std::find(possible.begin(), possible.end(), *asked) == possible.end())
            throw RenderError(name + " cannot hold " + std::to_string(*asked) + " bits", usageExitCode);
        return *asked;
    }
    const int inputBits = input.floatingPoint ? 32 : input.bitsPerSample;
    for (const int bits : possible)
        if (bits >= inputBits)
            return bits;
    return possible.back();
}

void checkOutputIsFree(const juce::File& file, bool force)
{
    if (file.isDirectory())
        fileError(quoted(file) + " is a folder");
    if (file.exists() && !force)
        fileError(quoted(file) + " exists; give --force to replace it");
}

void printVersion(const RenderOptions& options)
{
    const auto module = loadModule(options);
    Vst2Plugin plugin(*module);
    if (!plugin.isLoaded())
        fileError("the module created no instance");
    const auto version = static_cast<int>(plugin.dispatch(vst2::effGetVendorVersion));
    std::printf("tessary-render %d.%d.%d\n", tessary::identity::versionMajor, tessary::identity::versionMinor,
                tessary::identity::versionPatch);
    std::printf("module %s %d.%d.%d by %s: %s\n", plugin.text(vst2::effGetProductString).c_str(),
                version >> 16, (version >> 8) & 0xff, version & 0xff,
                plugin.text(vst2::effGetVendorString).c_str(),
                modulePath(options).getFullPathName().toRawUTF8());
}

// The plot's title: what differs from a fresh instance's settings.
juce::String plotTitle(const Vst2Module& module, const RenderOptions& options, Vst2Plugin& configured)
{
    Vst2Plugin fresh(module);
    juce::StringArray changed;
    for (int index = 0; index < configured.effect()->numParams; ++index)
        if (configured.getParameter(index) != fresh.getParameter(index))
            changed.add(juce::String(configured.text(vst2::effGetParamName, index)) + " " +
                        configured.text(vst2::effGetParamDisplay, index));
    if (options.bypass)
        changed.add("BYPASS on");
    if (options.stereo)
        changed.add("stereo layout");
    return "Tessary render: " +
           (changed.isEmpty() ? juce::String("default settings") : changed.joinIntoString(", "));
}

juce::String decibelsText(float gain)
{
    return juce::String::formatted("%+.1f dBFS",
                                   static_cast<double>(juce::Decibels::gainToDecibels(gain, -200.0f)));
}

juce::String secondsText(long long frames, double rate)
{
    return juce::String(static_cast<double>(frames) / rate, 2) + " s";
}

int run(const RenderOptions& options)
{
    if (options.help)
    {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (options.version)
    {
        printVersion(options);
        return 0;
    }

    const auto output = options.output.has_value()
                            ? juce::File::getCurrentWorkingDirectory().getChildFile(*options.output)
                            : juce::File();
    const auto plotFile = options.plot.has_value()
                              ? juce::File::getCurrentWorkingDirectory().getChildFile(*options.plot)
                              : juce::File();
    std::optional<OutputFormat> format;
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

    constexpr double demoRate = 44100.0;
    std::unique_ptr<AudioFileReader> reader;
    juce::File inputFile;
    if (options.input.has_value())
    {
        inputFile = juce::File::getCurrentWorkingDirectory().getChildFile(*options.input);
        if (!inputFile.exists())
            fileError("no such file: " + quoted(inputFile));
        if (inputFile.isDirectory())
            fileError(quoted(inputFile) + " is a folder, not an audio file");
        reader = openAudioFile(inputFile.getFullPathName().toStdString());
    }
    const AudioLayout inputLayout =
        reader != nullptr
            ? reader->layout()
            : AudioLayout{
                  2, options.sampleRate.has_value() ? static_cast<double>(*options.sampleRate) : demoRate, 24,
                  false};
    const double rate = options.sampleRate.has_value() ? *options.sampleRate : inputLayout.sampleRate;
    const int channels = options.stereo ? 2 : inputLayout.channels;

    juce::AudioBuffer<float> demo;
    std::unique_ptr<BlockSource> fileSource, source;
    if (reader == nullptr)
    {
        demo = synthesizeDemoPhrase(rate);
        source = std::make_unique<MemorySource>(demo);
    }
    else
    {
        fileSource = std::make_unique<FileSource>(*reader);
        if (rate != inputLayout.sampleRate)
            source = std::make_unique<ResampledSource>(*fileSource, inputLayout.sampleRate, rate);
        else
            source = std::move(fileSource);
    }

    const auto module = loadModule(options);
    auto plugin = createInstance(*module, options, channels, rate);
    if (options.list)
    {
        listParameters(*plugin, rate);
        if (!options.output.has_value())
            return 0;
    }

    const int bits = outputBits(*format, options.bitsPerSample, inputLayout);
    const bool depthReduced = bits < 32 && (inputLayout.floatingPoint || bits < inputLayout.bitsPerSample);
    PendingFile pendingOutput(output);
    AudioFileWriter writer(pendingOutput.open(), *format, channels, rate, bits,
                           options.dither && depthReduced);

    std::optional<Waveform> inputWave, outputWave;
    if (options.plot.has_value())
    {
        inputWave.emplace(source->numChannels(), rate);
        outputWave.emplace(channels, rate);
    }
    const auto tail = tailFor(options, rate);
    Rendered rendered;
    {
        const auto promised =
            reader != nullptr
                ? std::llround(static_cast<double>(reader->promisedFrames()) * rate / inputLayout.sampleRate)
                : static_cast<long long>(demo.getNumSamples());
        const auto expected = promised + tail.frames;
        ProgressBar progress(expected);
        rendered = renderThrough(
            *plugin, channels, *source, tail, options.blockSize, &progress,
            [&](const float* const* block, size_t frames)
            {
                if (inputWave.has_value())
                    inputWave->add(block, static_cast<int>(frames));
            },
            [&](const float* const* block, size_t frames)
            {
                if (outputWave.has_value())
                    outputWave->add(block, static_cast<int>(frames));
                writer.write(block, frames);
            });
        progress.update(expected);
    }
    writer.finish();

    std::optional<PendingFile> pendingPlot;
    if (options.plot.has_value())
    {
        std::optional<ImpulseResponse> impulse;
        if (options.impulse)
            impulse = measureImpulse(*module, options, channels, rate);
        stopIfInterrupted();
        const auto image = drawPlot(plotTitle(*module, options, *plugin), *inputWave, *outputWave,
                                    impulse.has_value() ? &*impulse : nullptr);
        pendingPlot.emplace(plotFile);
        auto& plotOutput = pendingPlot->open();
        OutputFileStream plotStream(plotOutput);
        juce::PNGImageFormat().writeImageToStream(image, plotStream);
        plotOutput.check();
    }

    stopIfInterrupted();
    pendingOutput.commit();
    std::printf("wrote %s\n", output.getFullPathName().toRawUTF8());
    if (pendingPlot.has_value())
    {
        pendingPlot->commit();
        std::printf("wrote %s\n", plotFile.getFullPathName().toRawUTF8());
    }

    // What the user should know of a render that went through, in one line.
    juce::StringArray warnings;
    if (reader != nullptr && reader->missingFrames() > 0)
        warnings.add(quoted(inputFile) + " is cut short: " + juce::String(reader->missingFrames()) + " of " +
                     juce::String(reader->promisedFrames()) + " frames (" +
                     secondsText(reader->missingFrames(), inputLayout.sampleRate) +
                     ") are missing; rendered what it holds");
    if (writer.clippedSamples() > 0)
        warnings.add(juce::String(writer.clippedSamples()) + " samples clipped (peak " +
                     decibelsText(writer.clippedPeak()) + ") in the " + juce::String(bits) +
                     "-bit output; --bits 32 keeps them");
    if (rendered.cutTailPeak.has_value())
        warnings.add("the automatic tail stopped at its " + juce::String(automaticTailLimitSeconds, 0) +
                     " s limit with echoes still at " + decibelsText(*rendered.cutTailPeak) +
                     "; --tail SECONDS renders longer");
    if (!warnings.isEmpty())
        std::fprintf(stderr, "tessary-render: %s\n", warnings.joinIntoString("; ").toRawUTF8());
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
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "tessary-render: out of memory\n");
        return fileExitCode;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tessary-render: %s\n", error.what());
        return fileExitCode;
    }
}
