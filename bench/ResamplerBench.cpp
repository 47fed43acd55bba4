// Cost of the renderer's rate change beside the cost of rendering: a 96 kHz stereo file rendered at 44.1 kHz
// passes every input frame through the resampler and every output frame through the module. Prints the
// resampler's frames per second and what one second of audio costs each, measured in the same run.

#include "bench/BenchSignals.h"
#include "testing/Vst2Host.h"
#include "tools/render/Resampler.h"
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double inputRate = 96000.0;
constexpr double outputRate = 44100.0;

using bench::noise;
using bench::reportFrames;

// Stereo noise at 96 kHz streamed to 44.1 kHz in blocks of the renderer's sizes; frames are input frames.
void resample(benchmark::State& state)
{
    const auto block = static_cast<size_t>(state.range(0));
    const std::array<std::vector<float>, 2> input{noise(block, 1), noise(block, 2)};
    tessary::render::Resampler resampler(inputRate, outputRate, 2);
    const auto capacity = resampler.outputCapacityFor(block);
    std::array<std::vector<float>, 2> output{std::vector<float>(capacity), std::vector<float>(capacity)};
    const std::array<const float*, 2> in{input[0].data(), input[1].data()};
    const std::array<float*, 2> out{output[0].data(), output[1].data()};
    for (auto _ : state)
        benchmark::DoNotOptimize(resampler.process(in.data(), block, out.data(), capacity));
    reportFrames(state, static_cast<double>(block));
}

// The module's processReplacing at 44.1 kHz on stereo noise, as the renderer drives it.
void render(benchmark::State& state)
{
    const auto block = static_cast<size_t>(state.range(0));
    static const tessary::host::Vst2Module module(TESSARY_MODULE_PATH);
    tessary::host::Vst2Plugin plugin(module);
    plugin.start(static_cast<float>(outputRate), static_cast<int>(block));
    auto left = noise(block, 1), right = noise(block, 2);
    std::vector<float> outLeft(block), outRight(block);
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    for (auto _ : state)
    {
        plugin.processReplacing(inputs, outputs, static_cast<int>(block));
        benchmark::DoNotOptimize(outLeft.data());
    }
    reportFrames(state, static_cast<double>(block));
}

constexpr int repetitions = 9;
BENCHMARK(resample)->Arg(512)->Arg(8192)->Repetitions(repetitions)->ReportAggregatesOnly(true);
BENCHMARK(render)->Arg(512)->Repetitions(repetitions)->ReportAggregatesOnly(true);

// The cost of one second of audio on each side, from the medians of this run.
class SecondsReporter final : public bench::MedianReporter
{
public:
    void printSummary() const
    {
        const auto renderNs = nsPerFrame.find("render/512");
        if (renderNs == nsPerFrame.end())
            return;
        const double renderSecond = renderNs->second * outputRate;
        std::printf("\none second of 96 kHz stereo rendered at 44.1 kHz (medians)\n");
        std::printf("  %-34s %10.3f ms\n", "rendering, blocks of 512", renderSecond * 1.0e-6);
        for (const char* block : {"512", "8192"})
        {
            const auto found = nsPerFrame.find(std::string("resample/") + block);
            if (found == nsPerFrame.end())
                continue;
            const double resampleSecond = found->second * inputRate;
            std::printf("  %-34s %10.3f ms  %5.2f x rendering  (aim: a small multiple)\n",
                        (std::string("rate change, blocks of ") + block).c_str(), resampleSecond * 1.0e-6,
                        resampleSecond / renderSecond);
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    SecondsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
