#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

// Peak follower over a window counted in samples. The audio thread feeds it; the editor's timer reads the
// peak from the user-interface thread, so the peak is a relaxed atomic: the reader needs a whole value, not
// an ordering with anything else.
class PeakMeter
{
  public:
    PeakMeter() noexcept = default;
    PeakMeter(const PeakMeter&) = delete;
    PeakMeter& operator=(const PeakMeter&) = delete;

    // The sample that completes a window is folded in and cleared with it, so the meter reads 0 right after
    // every window; the editor's release smooths that over.
    void process(float x) noexcept
    {
        ++sampleCount;
        const float magnitude = std::fabs(x);
        // A NaN compares false here, so it never becomes the peak.
        if (magnitude > peak.load(std::memory_order_relaxed))
            peak.store(magnitude, std::memory_order_relaxed);
        if (sampleCount >= windowLength)
        {
            peak.store(0.0f, std::memory_order_relaxed);
            sampleCount = 0;
        }
    }

    void reset() noexcept
    {
        sampleCount = 0;
        peak.store(0.0f, std::memory_order_relaxed);
    }

    // Leaves the window in progress running; a window shorter than what has been fed ends at the next sample.
    void setWindowLength(int n) noexcept { windowLength = n; }

    float getPeak() const noexcept { return peak.load(std::memory_order_relaxed); }

  private:
    // The audio thread must never wait on the editor.
    static_assert(std::atomic<float>::is_always_lock_free, "the meter peak needs a lock-free float");

    std::int32_t sampleCount = 0;
    std::int32_t windowLength = 0;
    std::atomic<float> peak{0.0f};
};
