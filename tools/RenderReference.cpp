// Renders a fixed passage through the module at settings away from the defaults and writes the rendering
// (settings, input, output, saved state) to a file, for other builds of the plug-in to reproduce: the
// Windows test host compares a DLL's output with the Linux module's this way.
// Usage: tessary-reference MODULE FILE

#include "testing/Rendering.h"
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace
{
tessary::host::Rendering passage()
{
    tessary::host::Rendering rendering;
    // A block size that does not divide the delays, so blocks end mid-echo.
    rendering.sampleRate = 48000.0f;
    rendering.blockSize = 441;
    // Short delays that feed back strongly, panned across, with the tone filters well inside their range.
    rendering.parameters = {0.11f, 0.7f, 0.63f, 0.3f, 0.17f, 0.55f, 0.25f, 0.85f, 0.62f, 0.45f, 0.7f};

    // Two seconds: a click on the left, a burst of noise on the right, and a low tone on both underneath.
    constexpr size_t frames = 96000;
    rendering.inputLeft.assign(frames, 0.0f);
    rendering.inputRight.assign(frames, 0.0f);
    std::uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i)
    {
        const float tone = 0.2f * std::sin(static_cast<float>(i) * 0.01f);
        rendering.inputLeft[i] = tone + (i < 100 ? 0.9f * std::exp(-static_cast<float>(i) / 20.0f) : 0.0f);
        noise = noise * 1664525u + 1013904223u;
        const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        rendering.inputRight[i] = tone + (i >= 12000 && i < 16000 ? 0.5f * white : 0.0f);
    }
    return rendering;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: tessary-reference MODULE FILE\n");
        return 2;
    }
    try
    {
        const tessary::host::Vst2Module module(argv[1]);
        tessary::host::Vst2Plugin plugin(module);
        if (!plugin.isLoaded())
            throw std::runtime_error("the module created no instance");
        auto rendering = passage();
        tessary::host::render(plugin, rendering);
        tessary::host::writeRendering(argv[2], rendering);
        std::printf("rendered %zu frames to %s\n", rendering.outputLeft.size(), argv[2]);
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tessary-reference: %s\n", error.what());
        return 1;
    }
}
