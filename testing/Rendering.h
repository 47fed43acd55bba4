#pragma once

// A rendering of the plug-in that another build of it must reproduce: the host's settings, the input,
// what came out and the state chunk saved after it. Kept in a file, so the Linux module's rendering can be
// compared with a Windows DLL's in its own process.

#include "testing/Vst2Host.h"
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

// A little-endian binary file: throws when it cannot be written or read whole.
void writeRendering(const std::string& path, const Rendering& rendering);
Rendering readRendering(const std::string& path);
} // namespace tessary::host
