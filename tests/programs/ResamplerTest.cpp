// The renderer's rate change as the renderer streams it: tones at the rates musicians meet keep their level
// or are gone, nothing folds back, a click keeps its time, any blocks give the same output, the length is
// the input's times the ratio, memory stays where it was, and what cannot be done is one line.

#include "tools/render/Resampler.h"
#include "tools/render/RenderOptions.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <malloc.h>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
using tessary::render::RenderError;
using tessary::render::Resampler;

constexpr double pi = 3.14159265358979323846;

using Planar = std::vector<std::vector<float>>;

struct RatePair
{
    double from, to;
};

// Blocks of sizes from 1 to 8192 in no order, as a streaming renderer may hand them over.
const std::vector<size_t> unevenBlocks{1, 8192, 3, 577, 4096, 2, 1023, 8191, 17, 1, 64, 5000};

const RatePair ratePairs[] = {{96000, 44100}, {44100, 96000}, {48000, 44100}, {44100, 48000}, {44100, 44100}};

std::string rateName(const RatePair& rates)
{
    return std::to_string(static_cast<int>(rates.from)) + "to" + std::to_string(static_cast<int>(rates.to));
}

void PrintTo(const RatePair& rates, std::ostream* out)
{
    *out << rates.from << " Hz to " << rates.to << " Hz";
}

// Streams `input` through a resampler in blocks of the sizes given, in turn, with the room the resampler
// asks for; then drains it. Every call must leave nothing waiting behind: it never fills the room given.
Planar resample(const RatePair& rates, const Planar& input, const std::vector<size_t>& blockSizes)
{
    Resampler resampler(rates.from, rates.to, static_cast<int>(input.size()));
    Planar output(input.size());
    std::vector<std::vector<float>> room(input.size());
    std::vector<const float*> in(input.size());
    std::vector<float*> out(input.size());
    const auto pass = [&](size_t at, size_t frames, bool ending)
    {
        const auto capacity = resampler.outputCapacityFor(frames);
        for (size_t channel = 0; channel < input.size(); ++channel)
        {
            room[channel].resize(capacity);
            in[channel] = input[channel].data() + at;
            out[channel] = room[channel].data();
        }
        const auto written = resampler.process(ending ? nullptr : in.data(), frames, out.data(), capacity);
        EXPECT_LT(written, capacity) << "output waits behind after " << frames << " frames at " << at;
        for (size_t channel = 0; channel < input.size(); ++channel)
            output[channel].insert(output[channel].end(), room[channel].begin(),
                                   room[channel].begin() + static_cast<std::ptrdiff_t>(written));
        return written;
    };
    const auto length = input.front().size();
    for (size_t at = 0, block = 0; at < length; ++block)
    {
        const auto frames = std::min(blockSizes[block % blockSizes.size()], length - at);
        pass(at, frames, false);
        at += frames;
    }
    while (pass(0, 0, true) > 0)
    {
    }
    return output;
}

std::vector<float> tone(double hertz, double amplitude, double phase, double rate, size_t frames)
{
    std::vector<float> samples(frames);
    for (size_t frame = 0; frame < frames; ++frame)
        samples[frame] = static_cast<float>(
            amplitude * std::sin(2.0 * pi * hertz * static_cast<double>(frame) / rate + phase));
    return samples;
}

struct Fit
{
    double amplitude;     // of the tone at its own frequency
    double residualLevel; // dB of all else against the tone as it went in
};

// The tone's amplitude by least squares over the middle of the output, away from its ends, and what is left
// beside it: aliases, images, noise of the filter.
Fit fitTone(const std::vector<float>& samples, double hertz, double rate, double amplitudeIn)
{
    const size_t begin = samples.size() / 5, end = samples.size() - samples.size() / 5;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t frame = begin; frame < end; ++frame)
    {
        const double angle = 2.0 * pi * hertz * static_cast<double>(frame) / rate;
        const double s = std::sin(angle), c = std::cos(angle), y = samples[frame];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant, b = (yc * ss - ys * sc) / determinant;
    double residual = 0;
    for (size_t frame = begin; frame < end; ++frame)
    {
        const double angle = 2.0 * pi * hertz * static_cast<double>(frame) / rate;
        const double left = samples[frame] - a * std::sin(angle) - b * std::cos(angle);
        residual += left * left;
    }
    const double residualRms = std::sqrt(residual / static_cast<double>(end - begin));
    return {std::hypot(a, b),
            20.0 * std::log10(std::max(residualRms, 1e-30) / (amplitudeIn / std::sqrt(2.0)))};
}

struct ToneCase
{
    RatePair rates;
    double hertz;
};

void PrintTo(const ToneCase& tone, std::ostream* out)
{
    PrintTo(tone.rates, out);
    *out << ", a tone of " << tone.hertz << " Hz";
}

// Every tone the input rate can hold, from the low passband to above the output's highest frequency.
std::vector<ToneCase> toneCases()
{
    std::vector<ToneCase> cases;
    for (const auto& rates : ratePairs)
        for (const double hertz : {1000.0, 10000.0, 19000.0, 30000.0, 40000.0})
            if (hertz < rates.from / 2)
                cases.push_back({rates, hertz});
    return cases;
}

class ResamplerTones : public ::testing::TestWithParam<ToneCase>
{
};

// A tone below both rates' highest frequency keeps its level within 0.1 dB and comes out alone (no image of
// a rise, no noise) 100 dB above the rest; a tone above the output's highest frequency is gone, 100 dB down,
// instead of folding back into the audible band. Left and right at different levels and phases.
TEST_P(ResamplerTones, KeepTheirLevelOrAreGone)
{
    const auto& [rates, hertz] = GetParam();
    const auto frames = static_cast<size_t>(rates.from);
    const std::array<double, 2> amplitudes{0.5, 0.25};
    const Planar input{tone(hertz, amplitudes[0], 0.0, rates.from, frames),
                       tone(hertz, amplitudes[1], 1.0, rates.from, frames)};
    const auto output = resample(rates, input, {4096});
    const bool kept = hertz < 0.9 * std::min(rates.from, rates.to) / 2;
    for (size_t channel = 0; channel < 2; ++channel)
    {
        const auto fit = fitTone(output[channel], hertz, rates.to, amplitudes[channel]);
        SCOPED_TRACE("channel " + std::to_string(channel));
        if (kept)
        {
            EXPECT_NEAR(20.0 * std::log10(fit.amplitude / amplitudes[channel]), 0.0, 0.1);
            EXPECT_LT(fit.residualLevel, -100.0);
        }
        else
        {
            double energy = 0;
            const size_t begin = output[channel].size() / 5, end = output[channel].size() - begin;
            for (size_t frame = begin; frame < end; ++frame)
                energy += static_cast<double>(output[channel][frame]) * output[channel][frame];
            const double level =
                20.0 * std::log10(std::max(std::sqrt(energy / static_cast<double>(end - begin)), 1e-30) /
                                  (amplitudes[channel] / std::sqrt(2.0)));
            EXPECT_LT(level, -100.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerTones, ::testing::ValuesIn(toneCases()),
                         [](const ::testing::TestParamInfo<ToneCase>& tone) {
                             return rateName(tone.param.rates) + "_" +
                                    std::to_string(static_cast<int>(tone.param.hertz)) + "Hz";
                         });

class ResamplerStreams : public ::testing::TestWithParam<RatePair>
{
};

Planar noise(size_t channels, size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    Planar samples(channels, std::vector<float>(frames));
    for (auto& channel : samples)
        for (auto& sample : channel)
            sample = value(random);
    return samples;
}

// Blocks of one frame, of the renderer's largest and of uneven sizes between give, bit for bit, what one
// block of the whole input gives, mono and stereo; once drained, the output is the input's length times the
// ratio, to within a frame.
TEST_P(ResamplerStreams, AnyBlocksGiveTheSameOutputAtTheRightLength)
{
    const auto rates = GetParam();
    const std::vector<std::vector<size_t>> plans{{1}, {8192}, unevenBlocks};
    for (const size_t channels : {size_t{1}, size_t{2}})
    {
        const auto input = noise(channels, 2 * static_cast<size_t>(rates.from) + 123, 7);
        const auto whole = resample(rates, input, {input.front().size()});
        const double expected = static_cast<double>(input.front().size()) * rates.to / rates.from;
        EXPECT_NEAR(static_cast<double>(whole.front().size()), expected, 1.0) << channels << " channels";
        for (const auto& plan : plans)
            EXPECT_TRUE(resample(rates, input, plan) == whole)
                << channels << " channels, blocks from " << plan.front() << " (" << plan.size() << " sizes)";
    }
}

// A click keeps its time: its peak lands on the output frame of the same moment.
TEST_P(ResamplerStreams, AClickKeepsItsTime)
{
    const auto rates = GetParam();
    Planar input{std::vector<float>(static_cast<size_t>(rates.from), 0.0f)};
    const auto clickFrame = static_cast<size_t>(rates.from / 4);
    input[0][clickFrame] = 1.0f;
    const auto output = resample(rates, input, {512});
    const auto peak = std::max_element(output[0].begin(), output[0].end(),
                                       [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_NEAR(static_cast<double>(peak - output[0].begin()),
                static_cast<double>(clickFrame) * rates.to / rates.from, 1.0);
}

// Ten minutes of stereo stream through in the memory the first seconds took.
TEST_P(ResamplerStreams, TenMinutesInConstantMemory)
{
    const auto rates = GetParam();
    constexpr size_t block = 4096;
    const auto input = noise(2, block, 3);
    Resampler resampler(rates.from, rates.to, 2);
    const auto capacity = resampler.outputCapacityFor(block);
    Planar room(2, std::vector<float>(capacity));
    const std::array<const float*, 2> in{input[0].data(), input[1].data()};
    const std::array<float*, 2> out{room[0].data(), room[1].data()};
    const auto blocks = static_cast<size_t>(600 * rates.from) / block;
    size_t settled = 0;
    for (size_t index = 0; index < blocks; ++index)
    {
        if (index == static_cast<size_t>(10 * rates.from) / block)
            settled = mallinfo2().uordblks;
        resampler.process(in.data(), block, out.data(), capacity);
    }
    EXPECT_EQ(mallinfo2().uordblks, settled);
}

INSTANTIATE_TEST_SUITE_P(RatePairs, ResamplerStreams, ::testing::ValuesIn(ratePairs),
                         [](const ::testing::TestParamInfo<RatePair>& pair) { return rateName(pair.param); });

// At the largest ratios it takes, 256 up and down, the room asked for still leaves nothing waiting behind
// (checked on every call) and the length comes out right.
TEST(Resampler, LargestRatiosStreamWhole)
{
    for (const RatePair rates : {RatePair{1500, 384000}, RatePair{384000, 1500}})
    {
        SCOPED_TRACE(rateName(rates));
        const auto input = noise(2, static_cast<size_t>(rates.from) + 77, 11);
        const auto output = resample(rates, input, unevenBlocks);
        EXPECT_NEAR(static_cast<double>(output.front().size()),
                    static_cast<double>(input.front().size()) * rates.to / rates.from, 1.0);
    }
}

struct Refusal
{
    double from, to;
    int channels;
};

// What cannot be done is a RenderError of one line with the exit code of a file that cannot be used.
TEST(Resampler, RefusesWhatCannotBeDoneInOneLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const Refusal refusals[] = {{0, 44100, 2},     {-44100, 44100, 2}, {nan, 44100, 2}, {44100, inf, 1},
                                {44100, nan, 1},   {1, 44100, 2},      {44100, 1, 2},   {1e-300, 44100, 1},
                                {44100, 48000, 0}, {44100, 48000, 3}};
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE(std::to_string(refusal.from) + " Hz to " + std::to_string(refusal.to) + " Hz, " +
                     std::to_string(refusal.channels) + " channels");
        try
        {
            Resampler resampler(refusal.from, refusal.to, refusal.channels);
            ADD_FAILURE() << "accepted";
        }
        catch (const RenderError& error)
        {
            EXPECT_EQ(error.exitCode, tessary::render::fileExitCode);
            const std::string message = error.what();
            EXPECT_FALSE(message.empty());
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}
} // namespace
