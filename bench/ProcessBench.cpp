// Cost of the audio path: the block engine against the straightforward per-sample flow, the same through
// the module's processReplacing entry, a decaying tail, short delays, and the module beside Debian's VST2
// delays loaded the same way. Prints ns per stereo frame, the realtime factor at 44.1 kHz, and the ratios
// that matter measured in the same run, the goals last.

#include "bench/BenchSignals.h"
#include "processor/TessaryAudioProcessor.h"
#include "testing/ReferenceFlow.h"
#include "testing/Vst2Host.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace
{
constexpr double benchRate = 44100.0;
constexpr int tailSeconds = 10;

using bench::noise;
using bench::reportFrames;

// Short, long-ringing echoes: a tail that passes through the range where samples become denormal.
void useRingingEchoes(TessaryAudioProcessor& processor)
{
    processor.parameter(tessary::lfeedbackIndex).set(0.9f);
    processor.parameter(tessary::rfeedbackIndex).set(0.9f);
    processor.parameter(tessary::ldelayIndex).set(0.01f);
    processor.parameter(tessary::rdelayIndex).set(0.013f);
}

enum class Echoes
{
    defaults,
    ringing,
    // Three and five samples: too short for the vector stretches.
    shortDelays
};

void useEchoes(TessaryAudioProcessor& processor, ReferenceFlow& reference, Echoes echoes)
{
    if (echoes == Echoes::ringing)
        useRingingEchoes(processor);
    if (echoes == Echoes::shortDelays)
    {
        processor.parameter(tessary::ldelayIndex).set(3.5f / 44100.0f);
        processor.parameter(tessary::rdelayIndex).set(5.5f / 44100.0f);
        processor.parameter(tessary::lpanoramaIndex).set(0.5f);
    }
    for (int index = 0; index < tessary::numParameters; ++index)
        reference.parameters[static_cast<size_t>(index)] = processor.getParameter(index);
}

// The same block of noise again and again: the lines fill and the echoes stay active. The reference is the
// per-sample flow the block engine must equal.
template <bool fast> void processBlockActive(benchmark::State& state, Echoes echoes)
{
    const int blockSize = static_cast<int>(state.range(0));
    TessaryAudioProcessor processor;
    ReferenceFlow reference;
    processor.prepareToPlay(benchRate, blockSize);
    reference.prepare(benchRate);
    useEchoes(processor, reference, echoes);
    const auto sourceLeft = noise(static_cast<size_t>(blockSize), 1);
    const auto sourceRight = noise(static_cast<size_t>(blockSize), 2);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.copyFrom(0, 0, sourceLeft.data(), blockSize);
        buffer.copyFrom(1, 0, sourceRight.data(), blockSize);
        if constexpr (fast)
            processor.processBlock(buffer, midi);
        else
            reference.process(buffer.getWritePointer(0), buffer.getWritePointer(1), blockSize);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportFrames(state, blockSize);
}

void blockEngineActive(benchmark::State& state, Echoes echoes)
{
    processBlockActive<true>(state, echoes);
}

void perSampleFlowActive(benchmark::State& state, Echoes echoes)
{
    processBlockActive<false>(state, echoes);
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

// A VST2 module at its default settings, loaded and driven exactly as a host does, on the same noise in
// every channel it declares. Ours goes through the same code, so the ratios compare like with like.
void moduleActive(benchmark::State& state, const char* path, const char* entryName)
{
    const int blockSize = static_cast<int>(state.range(0));
    if (!std::filesystem::exists(path))
    {
        state.SkipWithError("not installed (scripts/setup.sh --bench installs it)");
        return;
    }
    const tessary::host::Vst2Module module(path);
    tessary::host::HostSettings settings;
    settings.entryName = entryName;
    tessary::host::Vst2Plugin plugin(module, settings);
    if (!plugin.isLoaded())
    {
        state.SkipWithError("the module made no instance");
        return;
    }
    // Some modules build their processor only when the host opens the instance, as every host does first.
    plugin.dispatch(vst2::effOpen);
    plugin.start(static_cast<float>(benchRate), blockSize);
    const auto inputCount = static_cast<size_t>(plugin.effect()->numInputs);
    const auto outputCount = static_cast<size_t>(plugin.effect()->numOutputs);
    std::vector<std::vector<float>> inputs, outputs;
    for (size_t channel = 0; channel < inputCount; ++channel)
        inputs.push_back(noise(static_cast<size_t>(blockSize), static_cast<unsigned>(channel + 1)));
    outputs.assign(outputCount, std::vector<float>(static_cast<size_t>(blockSize)));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back(channel.data());
    for (auto _ : state)
    {
        plugin.processReplacing(inputPointers.data(), outputPointers.data(), blockSize);
        benchmark::DoNotOptimize(outputPointers.data());
    }
    state.counters["inputs"] = static_cast<double>(inputCount);
    state.counters["outputs"] = static_cast<double>(outputCount);
    reportFrames(state, blockSize);
}

struct Peer
{
    const char* name;
    const char* path;
    const char* entryName;
};

// Debian's VST2 delays (scripts/setup.sh --bench), compared only as loaded binaries.
const Peer peers[] = {
    {"ZamDelay", "/usr/lib/vst/ZamDelay-vst.so", "main"},
    {"SlapbackDelayStereo", "/usr/lib/vst/lsp-plugins/slap-delay-stereo.so", "VSTPluginMain"},
    {"ArtDelayStereo", "/usr/lib/vst/lsp-plugins/art-delay-stereo.so", "VSTPluginMain"},
    {"PingPongPan", "/usr/lib/vst/PingPongPan-vst.so", "main"},
};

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
BENCHMARK_CAPTURE(blockEngineActive, defaults, Echoes::defaults)
    ->Arg(32)
    ->Arg(512)
    ->Arg(4096)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(perSampleFlowActive, defaults, Echoes::defaults)
    ->Arg(32)
    ->Arg(512)
    ->Arg(4096)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(blockEngineActive, ringing, Echoes::ringing)
    ->Arg(512)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(blockEngineActive, short, Echoes::shortDelays)
    ->Arg(512)
    ->Repetitions(repetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(perSampleFlowActive, short, Echoes::shortDelays)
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

// The ratios that matter, from the medians of this run.
class RatioReporter final : public bench::MedianReporter
{
public:
    void printSummary() const
    {
        std::printf("\n%-38s %12s %16s\n", "benchmark (median)", "ns/frame", "realtime x44.1k");
        for (const auto& [name, ns] : nsPerFrame)
            std::printf("%-38s %12.2f %16.0f\n", name.c_str(), ns, 1.0e9 / benchRate / ns);

        std::printf("\nother ratios in this run (where both sides ran)\n");
        printRatio("block engine / per-sample flow at 4096", "blockEngineActive/defaults/4096",
                   "perSampleFlowActive/defaults/4096");
        printRatio("same with delays of 3 and 5 samples, at 512", "blockEngineActive/short/512",
                   "perSampleFlowActive/short/512");
        for (const char* size : {"32", "512", "4096"})
            printRatio(std::string("processReplacing / processBlock at ") + size,
                       std::string("processReplacingActive/") + size,
                       std::string("blockEngineActive/defaults/") + size);

        // The goals, last, from this one run: a cost at most its aim, a peer's cost over ours at least 1.
        std::printf("\n%-48s %8s %8s %6s\n", "goal (medians of this run)", "ratio", "aim", "met");
        printGoal("block engine / per-sample flow at 512", "blockEngineActive/defaults/512",
                  "perSampleFlowActive/defaults/512", 0.30, false);
        printGoal("block engine / per-sample flow at 32", "blockEngineActive/defaults/32",
                  "perSampleFlowActive/defaults/32", 0.45, false);
        printGoal("decaying tail / active, same echoes, at 512", "processBlockDecayingTail",
                  "blockEngineActive/ringing/512", 1.0, false);
        for (const auto& peer : peers)
            printGoal(std::string(peer.name) + " / Tessary at 512",
                      std::string("module/") + peer.name + "/512", "module/Tessary/512", 1.0, true);
    }

private:
    std::optional<double> ratio(const std::string& over, const std::string& under) const
    {
        const auto a = nsPerFrame.find(over);
        const auto b = nsPerFrame.find(under);
        if (a == nsPerFrame.end() || b == nsPerFrame.end())
            return std::nullopt;
        return a->second / b->second;
    }

    void printRatio(const std::string& label, const std::string& over, const std::string& under) const
    {
        if (const auto value = ratio(over, under))
            std::printf("  %-48s %6.3f\n", label.c_str(), *value);
    }

    // A goal whose benchmarks did not run (filtered out, a peer not installed) is listed without a ratio.
    void printGoal(const std::string& label, const std::string& over, const std::string& under, double aim,
                   bool atLeast) const
    {
        const auto value = ratio(over, under);
        if (!value)
        {
            std::printf("%-48s %8s %5s%.2f %6s\n", label.c_str(), "-", atLeast ? ">=" : "<=", aim, "-");
            return;
        }
        const bool met = atLeast ? *value >= aim : *value <= aim;
        std::printf("%-48s %8.3f %5s%.2f %6s\n", label.c_str(), *value, atLeast ? ">=" : "<=", aim,
                    met ? "yes" : "no");
    }
};
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + 1, interleave.data());
    int count = static_cast<int>(arguments.size());
    benchmark::RegisterBenchmark("module/Tessary", moduleActive, TESSARY_MODULE_PATH, "VSTPluginMain")
        ->Arg(512)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
    for (const auto& peer : peers)
        benchmark::RegisterBenchmark((std::string("module/") + peer.name).c_str(), moduleActive, peer.path,
                                     peer.entryName)
            ->Arg(512)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&count, arguments.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
