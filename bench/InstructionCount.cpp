// Renders blocks through the block engine or the per-sample flow, for an instruction count under callgrind
// (scripts/bench.sh): instruction-count engine|reference|ringing|tail <block size> <blocks>. engine and
// reference render noise at the default settings; ringing renders noise through short, long-ringing echoes
// and tail the same echoes after one click, the input silent while they decay. Only renderBlocks is counted
// (--toggle-collect), so set-up and the input do not weigh in.

#include "processor/TessaryAudioProcessor.h"
#include "testing/ReferenceFlow.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 44100.0;

template <typename Render>
__attribute__((noinline)) void renderBlocks(std::vector<float>& left, std::vector<float>& right,
                                            int blockSize, Render&& render)
{
    for (size_t start = 0; start + static_cast<size_t>(blockSize) <= left.size();
         start += static_cast<size_t>(blockSize))
        render(left.data() + start, right.data() + start);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s engine|reference|ringing|tail <block size> <blocks>\n", argv[0]);
        return 2;
    }
    const std::string which = argv[1];
    const int blockSize = std::atoi(argv[2]);
    const int blocks = std::atoi(argv[3]);
    if (blockSize <= 0 || blocks <= 0 ||
        (which != "engine" && which != "reference" && which != "ringing" && which != "tail"))
        return 2;

    const auto total = static_cast<size_t>(blockSize) * static_cast<size_t>(blocks);
    std::vector<float> left(total), right(total);
    if (which == "tail")
        left[0] = right[0] = 1.0f;
    else
    {
        std::mt19937 generator(1);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        for (size_t i = 0; i < total; ++i)
        {
            left[i] = noise(generator);
            right[i] = noise(generator);
        }
    }

    if (which == "reference")
    {
        ReferenceFlow reference;
        reference.prepare(rate);
        renderBlocks(left, right, blockSize,
                     [&](float* blockLeft, float* blockRight)
                     { reference.process(blockLeft, blockRight, blockSize); });
    }
    else
    {
        TessaryAudioProcessor processor;
        processor.prepareToPlay(rate, blockSize);
        if (which != "engine")
        {
            // The benchmark's ringing echoes (bench/ProcessBench.cpp).
            processor.parameter(tessary::lfeedbackIndex).set(0.9f);
            processor.parameter(tessary::rfeedbackIndex).set(0.9f);
            processor.parameter(tessary::ldelayIndex).set(0.01f);
            processor.parameter(tessary::rdelayIndex).set(0.013f);
        }
        juce::MidiBuffer midi;
        renderBlocks(left, right, blockSize,
                     [&](float* blockLeft, float* blockRight)
                     {
                         float* channels[] = {blockLeft, blockRight};
                         juce::AudioBuffer<float> buffer(channels, 2, blockSize);
                         processor.processBlock(buffer, midi);
                     });
    }
    std::printf("%s %d x %d: %g\n", which.c_str(), blocks, blockSize, static_cast<double>(left.back()));
    return 0;
}
