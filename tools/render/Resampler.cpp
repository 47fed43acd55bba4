#include "tools/render/Resampler.h"

#include "tools/render/RenderOptions.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <soxr.h>
#include <sstream>
#include <string>

namespace tessary::render
{
namespace
{
// libsoxr builds a filter for any ratio it is given, but hangs on rates that are not numbers and crashes on
// ratios far beyond audio's; a factor of 256 holds every pair of rates from 1.5 kHz to 384 kHz.
constexpr double largestRatio = 256.0;

// libsoxr hands its output over in pieces: a call may give up to 1261 frames (times the ratio, when the rate
// rises) more than its input accounts for, measured at every pair of rates from 8 to 384 kHz and at ratios
// of 256 either way, in blocks of 1 to 8192 frames. Room for a few thousand more keeps nothing waiting.
constexpr double pieceFrames = 4096.0;

std::string hertz(double rate)
{
    std::ostringstream text;
    text << rate << " Hz";
    return text.str();
}
} // namespace

struct Resampler::State
{
    soxr_t resampler = nullptr;
    int channels = 0;
    double ratio = 1.0;

    ~State() { soxr_delete(resampler); }
};

Resampler::Resampler(double inputRate, double outputRate, int channels) : state(std::make_unique<State>())
{
    const auto refuse = [&](const std::string& why)
    {
        throw RenderError("cannot change the rate from " + hertz(inputRate) + " to " + hertz(outputRate) +
                              ": " + why,
                          fileExitCode);
    };
    if (channels < 1 || channels > 2)
        throw RenderError("cannot change the rate of " + std::to_string(channels) +
                              " channels; Tessary renders mono and stereo",
                          fileExitCode);
    if (!std::isfinite(inputRate) || !std::isfinite(outputRate) || inputRate <= 0.0 || outputRate <= 0.0)
        refuse("a rate must be a positive number");
    const double ratio = outputRate / inputRate;
    if (ratio > largestRatio || ratio < 1.0 / largestRatio)
        refuse("Tessary changes the rate by a factor of 256 at most");

    const auto io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    state->resampler =
        soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
    if (state->resampler == nullptr || error != nullptr)
        refuse(soxr_strerror(error));
    state->channels = channels;
    state->ratio = ratio;
}

Resampler::~Resampler() = default;

size_t Resampler::process(const float* const* input, size_t frames, float* const* output, size_t capacity)
{
    std::array<soxr_cbuf_t, 2> in{};
    std::array<soxr_buf_t, 2> out{};
    for (size_t channel = 0; channel < static_cast<size_t>(state->channels); ++channel)
    {
        if (input != nullptr)
            in[channel] = input[channel];
        out[channel] = output[channel];
    }
    // Without the count of input used, libsoxr takes all of it: what does not fit in the output waits inside
    // for the next call.
    size_t written = 0;
    const auto error = soxr_process(state->resampler, input != nullptr ? in.data() : nullptr,
                                    input != nullptr ? frames : 0, nullptr, out.data(), capacity, &written);
    if (error != nullptr)
        throw RenderError(std::string("cannot change the rate: ") + error, fileExitCode);
    return written;
}

size_t Resampler::outputCapacityFor(size_t frames) const
{
    return static_cast<size_t>(
        std::ceil(static_cast<double>(frames) * state->ratio + pieceFrames * std::max(1.0, state->ratio)));
}
} // namespace tessary::render
