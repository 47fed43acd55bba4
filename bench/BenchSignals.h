#pragma once

// What the benchmarks share: a fixed noise input and the per-frame figures each benchmark reports.

#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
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
} // namespace bench
