#pragma once

// What the benchmarks share: a fixed noise input, the per-frame figures each benchmark reports, and the
// reporter that keeps their medians.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench
{
// Full-scale white noise, the same for the same seed in every run.
inline std::vector<float> noise(size_t length, unsigned seed)
{
    std::vector<float> samples(length);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (auto& sample : samples)
        sample = distribution(generator);
    return samples;
}

// Frames per second and nanoseconds per frame (a rate of frames per nanosecond, inverted).
inline void reportFrames(benchmark::State& state, double framesPerIteration)
{
    const auto frames = static_cast<double>(state.iterations()) * framesPerIteration;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1.0e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

// Prints the runs as the console does and keeps each benchmark's median ns per frame, by its name with its
// arguments, so figures compared with each other come from the same process and machine state.
class MedianReporter : public benchmark::ConsoleReporter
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

protected:
    std::map<std::string, double> nsPerFrame;
};
} // namespace bench
