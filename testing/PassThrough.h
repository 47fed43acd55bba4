#pragma once

#include "testing/Vst2Host.h"
#include <vector>

namespace tessary::test
{
// Sends one block through the plug-in and tells whether it came out as it went in: what BYPASS promises.
inline bool passesAudioUnchanged(host::Vst2Plugin& plugin)
{
    std::vector<float> in(64), left(64), right(64);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.01f * static_cast<float>(i + 1);
    float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {left.data(), right.data()};
    plugin.processReplacing(inputs, outputs, static_cast<int>(in.size()));
    return left == in && right == in;
}
} // namespace tessary::test
