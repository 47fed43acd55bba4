#pragma once

#include <cstddef>
#include <memory>

namespace tessary::render
{
// Streams planar audio from one sample rate to another at high quality, block by block, so a file of any
// length changes rate in constant memory. Errors are RenderErrors with one line each.
class Resampler
{
public:
    Resampler(double inputRate, double outputRate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Takes `frames` frames of input (one pointer per channel) and writes at most `capacity` frames of
    // output; answers the frames written. At the end, call with no input (nullptr, 0) until it answers 0:
    // that drains what the filter still holds.
    size_t process(const float* const* input, size_t frames, float* const* output, size_t capacity);

    // The output room that `process` needs for `frames` frames of input, so that nothing waits behind.
    size_t outputCapacityFor(size_t frames) const;

private:
    struct State;
    std::unique_ptr<State> state;
};
} // namespace tessary::render
