// Cost of the audio path: processBlock directly, the same through the module's processReplacing entry,
// and a decaying tail. Prints ns per stereo frame, the realtime factor at 44.1 kHz, and the ratios that
// matter measured in the same run.

#include "engine/TessaryAudioProcessor.h"
#include "tools/host/Vst2Host.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 44100.0;
constexpr int tailSeconds = 10;

std::vector<float> noise(size_t length, unsigned seed)
{
    std::vector<float> samples(length);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (auto& sample : samples)
        sample = distribution(generator);
    return samples;
}

void reportFrames(benchmark::State& state, int framesPerIteration)
{
    const auto frames = static_cast<double>(state.iterations()) * framesPerIteration;
    // A rate of frames per nanosecond, inverted: nanoseconds per frame.
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

// Short, long-ringing echoes: a tail that passes through the range where samples become denormal.
void useRingingEchoes(TessaryAudioProcessor& processor)
{
    processor.parameter(tessary::lfeedbackIndex).set(0.9f);
    processor.parameter(tessary::rfeedbackIndex).set(0.9f);
    processor.parameter(tessary::ldelayIndex).set(0.01f);
    processor.parameter(tessary::rdelayIndex).set(0.013f);
}

// The same block of noise again and again: the lines fill and the echoes stay active.
void processBlockActive(benchmark::State& state, bool ringing)
{
    const int blockSize = static_cast<int>(state.range(0));
    TessaryAudioProcessor processor;
    processor.prepareToPlay(benchRate, blockSize);
    if (ringing)
        useRingingEchoes(processor);
    const auto sourceLeft = noise(static_cast<size_t>(blockSize), 1);
    const auto sourceRight = noise(static_cast<size_t>(blockSize), 2);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, sourceLeft.data(), blockSize);
        buffer.copyFrom(1, 0, sourceRight.data(), blockSize);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportFrames(state, blockSize);
}

void processReplacingActive(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    static const tessary::host::Vst2Module module(TESSARY_MODULE_PATH);
    tessary::host::Vst2Plugin plugin(module);
    plugin.start(static_cast<float>(benchRate), blockSize);
    auto inLeft = noise(static_cast<size_t>(blockSize), 1);
    auto inRight = noise(static_cast<size_t>(blockSize), 2);
    std::vector<float> outLeft(static_cast<size_t>(blockSize)), outRight(static_cast<size_t>(blockSize));
    float* inputs[] = {inLeft.data(), inRight.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    for (auto _ : state)
    {
        plugin.processReplacing(inputs, outputs, blockSize);
        benchmark::DoNotOptimize(outLeft.data());
    }
    reportFrames(state, blockSize);
}

// An impulse and then ten seconds of silence while the echoes die away. Preparing clears the lines for
// the next round; it costs a fraction of a percent of the ten seconds.
void processBlockDecayingTail(benchmark::State& state)
{
    constexpr int blockSize = 512;
    const int blocks = tailSeconds * static_cast<int>(benchRate) / blockSize;
    TessaryAudioProcessor processor;
    useRingingEchoes(processor);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        processor.prepareToPlay(benchRate, blockSize);
        buffer.clear();
        buffer.setSample(0, 0, 1.0f);
        buffer.setSample(1, 0, 1.0f);
        for (int block = 0; block < blocks; ++block)
        {
            processor.processBlock(buffer, midi);
            buffer.clear();
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportFrames(state, blocks * blockSize);
}

// Repetitions interleaved at random across the benchmarks, compared by their medians, so that a machine
// whose speed drifts during the run affects both sides of every ratio alike.
constexpr int repetitions = 9;
BENCHMARK_CAPTURE(processBlockActive, defaults, false)
    ->Arg(32)
    ->Arg(512)
    ->Arg(4096)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(processBlockActive, ringing, true)
    ->Arg(512)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(processReplacingActive)
    ->Arg(32)
    ->Arg(512)
    ->Arg(4096)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(processBlockDecayingTail)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);

// Keeps each benchmark's median ns per frame so the ratios come from the same process and machine state.
class RatioReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
        {
            const auto found = run.counters.find("ns_per_frame");
            if (run.aggregate_name == "median" && found != run.counters.end())
                nsPerFrame[run.run_name.args.empty() ? run.run_name.function_name
                                                     : run.run_name.function_name + "/" + run.run_name.args] =
                    found->second.value;
        }
    }

    void printSummary() const
    {
        std::printf("\n%-38s %12s %16s\n", "benchmark (median)", "ns/frame", "realtime x44.1k");
        for (const auto& [name, ns] : nsPerFrame)
            std::printf("%-38s %12.2f %16.0f\n", name.c_str(), ns, 1.0e9 / benchRate / ns);

        std::printf("\nratios in this run\n");
        for (const char* size : {"32", "512", "4096"})
            printRatio(std::string("processReplacing / processBlock at ") + size,
                       std::string("processReplacingActive/") + size,
                       std::string("processBlockActive/defaults/") + size, 1.03);
        printRatio("decaying tail / active, same echoes, at 512", "processBlockDecayingTail",
                   "processBlockActive/ringing/512", 1.05);
    }

private:
    void printRatio(const std::string& label, const std::string& over, const std::string& under,
                    double limit) const
    {
        const auto a = nsPerFrame.find(over);
        const auto b = nsPerFrame.find(under);
        if (a == nsPerFrame.end() || b == nsPerFrame.end())
            return;
        const double ratio = a->second / b->second;
        std::printf("  %-44s %6.3f  (aim: within %.2f)\n", label.c_str(), ratio, limit);
    }

    std::map<std::string, double> nsPerFrame;
};
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
