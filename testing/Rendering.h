#pragma once

// A rendering of the plug-in that another build of it must reproduce: the host's settings, the input,
// what came out and the state chunk saved after it. Kept in a file, so the Linux module's rendering can be
// compared with a Windows DLL's in its own process.

#include "testing/Vst2Host.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessary::host
{
struct Rendering
{
    float sampleRate = 44100.0f;
    int blockSize = 512;
    std::vector<float> parameters; // by index, set before the first block
    std::vector<float> inputLeft, inputRight;
    std::vector<float> outputLeft, outputRight;
    std::vector<std::uint8_t> chunk;
};

// Sets the rendering's parameters, starts the plug-in at its rate and block size, and fills its outputs from
// its inputs, block by block, and its chunk from the state saved after the last block.
void render(Vst2Plugin& plugin, Rendering& rendering);

// Fills the rendering's outputs from its inputs in blocks of its block size (the last one shorter), each
// through process(inputs, outputs, frames): what every format's render shares.
template <typename Process> void renderBlocks(Rendering& rendering, Process&& process)
{
    const size_t frames = std::min(rendering.inputLeft.size(), rendering.inputRight.size());
    rendering.outputLeft.assign(frames, 0.0f);
    rendering.outputRight.assign(frames, 0.0f);
    const auto blockSize = static_cast<size_t>(rendering.blockSize);
    for (size_t start = 0; start < frames; start += blockSize)
    {
        float* inputs[] = {rendering.inputLeft.data() + start, rendering.inputRight.data() + start};
        float* outputs[] = {rendering.outputLeft.data() + start, rendering.outputRight.data() + start};
        process(inputs, outputs, static_cast<int>(std::min(blockSize, frames - start)));
    }
}

// A little-endian binary file: throws when it cannot be written or read whole.
void writeRendering(const std::string& path, const Rendering& rendering);
Rendering readRendering(const std::string& path);
} // namespace tessary::host
