// Loads the plug-in module as a VST 2.4 host does, prints what a host reads from it, and renders a
// drum-like click through it at the default settings.
// Usage: tessary-host [path to module] [output WAV file]

#include "testing/Vst2Host.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace
{
// Loads the module, creates one instance and prints its identity, its counts and a table of its
// parameters, then passes that same instance on to be rendered. The render starts it, runs a
// synthetic click through it block by block, lists the peaks found in each output channel and
// saves the output as a WAV file. No parameter is set on the way, which is why the result shows
// the defaults. A missing instance ends the program with code 1, as does an exception that reaches
// main.
std::string fourCharText(std::int32_t code)
{
    const auto bits = static_cast<std::uint32_t>(code);
    return {static_cast<char>(bits >> 24), static_cast<char>((bits >> 16) & 0xff),
            static_cast<char>((bits >> 8) & 0xff), static_cast<char>(bits & 0xff)};
}

constexpr int renderRate = 44100;
constexpr int renderBlock = 512;
constexpr int renderSeconds = 3;

// Shifts the lowest byte out first, so the result does not depend on the machine's own byte order:
// 44100, or 0xAC44, in four bytes becomes 44 AC 00 00.
void writeLittleEndian(std::ofstream& file, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A 32-bit float stereo WAV file.
void writeWav(const std::string& path, const std::vector<float>& left, const std::vector<float>& right)
{
    // The stream does not throw by itself: a failed open or write leaves it in a failed state,
    // which the test after the loop turns into an exception.
    std::ofstream file(path, std::ios::binary);
    const auto frames = static_cast<std::uint32_t>(left.size());
    // The frame count comes from the left channel, so the right one must be at least as long.
    // Three seconds are 132300 frames, or 1058400 bytes.
    const std::uint32_t dataBytes = frames * 2 * sizeof(float);
    file.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    writeLittleEndian(file, 36 + dataBytes, 4);
    file.write("WAVEfmt ", 8);
    writeLittleEndian(file, 16, 4);
    writeLittleEndian(file, 3, 2); // IEEE float
    writeLittleEndian(file, 2, 2);
    writeLittleEndian(file, renderRate, 4);
    writeLittleEndian(file, renderRate * 2 * sizeof(float), 4);
    writeLittleEndian(file, 2 * sizeof(float), 2);
    writeLittleEndian(file, 32, 2);
    file.write("data", 4);
    writeLittleEndian(file, dataBytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const float sample : {left[i], right[i]})
        {
            std::uint32_t bits = 0;
            // Copies the float's bit pattern; a cast to an integer would convert the value
            // instead.
            std::memcpy(&bits, &sample, sizeof(bits));
            writeLittleEndian(file, bits, 4);
        }
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

struct Sound
{
    // A sample index, not a time; level beside it is a linear magnitude, never zero, so its
    // logarithm can be taken.
    size_t peak;
    float level;
};

// The sounds of a channel, each where it peaks: stretches above -80 dB that at least 20 ms of quiet keeps
// apart, so a click and each of its echoes are one sound apiece, named at the moment a musician hears them.
std::vector<Sound> findSounds(const std::vector<float>& samples)
{
    constexpr float audible = 1.0e-4f;
    // 44100 / 50 is 882 samples, which is 20 ms.
    constexpr size_t quietBetween = renderRate / 50;
    std::vector<Sound> sounds;
    size_t lastAudible = 0;
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const float level = std::abs(samples[i]);
        // Quiet samples leave lastAudible alone, so the zero crossings within a sound do not split
        // it.
        if (level <= audible)
            continue;
        // The empty test must come first: lastAudible starts at 0, so an early first sound would
        // otherwise fall through to back() on an empty list. With audible samples at 100, 900 and
        // 1800, the gap of 800 continues the sound and the gap of 900 starts a new one.
        if (sounds.empty() || i - lastAudible >= quietBetween)
            sounds.push_back({i, level});
        else if (level > sounds.back().level)
            sounds.back() = {i, level};
        // Moves on for softer samples too, so a long decay keeps its sound open after the peak.
        lastAudible = i;
    }
    return sounds;
}

void printEchoes(const char* channel, const std::vector<float>& samples)
{
    std::printf("%s:", channel);
    // Half the rate is added to round to the nearest millisecond: a peak at sample 11050, or
    // 250.57 ms, prints as 251.
    for (const auto& sound : findSounds(samples))
        std::printf("  %zu ms %.1f dB", (sound.peak * 1000 + renderRate / 2) / renderRate,
                    20.0 * std::log10(sound.level));
    std::printf("\n");
}

void render(tessary::host::Vst2Plugin& plugin, const std::string& wavPath)
{
    plugin.start(static_cast<float>(renderRate), renderBlock);
    const size_t frames = renderRate * renderSeconds;
    std::vector<float> inLeft(frames), inRight(frames), outLeft(frames), outRight(frames);
    // A short decaying click on the left, a quieter one on the right 250 ms later.
    for (size_t i = 0; i < 200; ++i)
    {
        inLeft[i] = std::exp(-static_cast<float>(i) / 30.0f) * std::sin(static_cast<float>(i) * 0.3f);
        // A quarter of the rate is 11025 samples, the 250 ms offset.
        inRight[i + renderRate / 4] = 0.5f * inLeft[i];
    }
    // The 132300 frames are 258 full blocks and a rest of 204, so the last call passes 204 to stay
    // inside the buffers.
    for (size_t start = 0; start < frames; start += renderBlock)
    {
        float* inputs[] = {inLeft.data() + start, inRight.data() + start};
        float* outputs[] = {outLeft.data() + start, outRight.data() + start};
        plugin.processReplacing(inputs, outputs,
                                static_cast<int>(std::min<size_t>(renderBlock, frames - start)));
    }
    std::printf("\nrender       %d s at %d Hz, default settings; each click and echo at its peak:\n",
                renderSeconds, renderRate);
    printEchoes("  left ", outLeft);
    printEchoes("  right", outRight);
    writeWav(wavPath, outLeft, outRight);
    std::printf("written      %s\n", wavPath.c_str());
}

int printModule(const std::string& path, const std::string& wavPath)
{
    using namespace tessary::host;
    const Vst2Module module(path);
    Vst2Plugin plugin(module);
    // Must come before effect() is dereferenced below.
    if (!plugin.isLoaded())
    {
        std::fprintf(stderr, "the module created no instance\n");
        return 1;
    }
    const auto& effect = *plugin.effect();
    std::printf("module       %s\n", path.c_str());
    std::printf("effect name  %s\n", plugin.text(vst2::effGetEffectName).c_str());
    std::printf("product      %s\n", plugin.text(vst2::effGetProductString).c_str());
    std::printf("vendor       %s\n", plugin.text(vst2::effGetVendorString).c_str());
    std::printf("version      0x%lx\n", static_cast<long>(plugin.dispatch(vst2::effGetVendorVersion)));
    std::printf("unique id    %s\n", fourCharText(effect.uniqueID).c_str());
    std::printf("category     %ld\n", static_cast<long>(plugin.dispatch(vst2::effGetPlugCategory)));
    std::printf("flags        0x%x\n", static_cast<unsigned>(effect.flags));
    std::printf("channels     %d in, %d out\n", effect.numInputs, effect.numOutputs);
    std::printf("programs     %d\n", effect.numPrograms);
    std::printf("latency      %d\n", effect.initialDelay);
    std::printf("state chunk  %zu bytes\n", plugin.getChunk(false).size());
    std::printf("\n%-5s %-12s %-8s %s\n", "index", "name", "value", "text");
    for (int index = 0; index < effect.numParams; ++index)
        std::printf("%-5d %-12s %-8g %s\n", index, plugin.text(vst2::effGetParamName, index).c_str(),
                    static_cast<double>(plugin.getParameter(index)),
                    plugin.text(vst2::effGetParamDisplay, index).c_str());
    render(plugin, wavPath);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        // The arguments go by position, so naming a WAV file requires naming the module too.
        return printModule(argc > 1 ? argv[1] : TESSARY_DEFAULT_MODULE,
                           argc > 2 ? argv[2] : "tessary-render.wav");
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tessary-host: %s\n", error.what());
        return 1;
    }
}
