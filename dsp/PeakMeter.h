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

    // A block loop's view of the meter: the count and the audio thread's own copy of the peak stay in
    // registers, and the shared peak is written only when it changes. store() hands the count back.
    class Follower
    {
    public:
        // The sample that completes a window is folded in and cleared with it, so the meter reads 0 right
        // after every window; the editor's release smooths that over.
        void process(float x) noexcept { processRun(std::fabs(x), 1); }

        // Samples the meter can take before its window completes (at least one: a window shortened below
        // what has been fed ends at the next sample).
        int samplesToWindowEnd() const noexcept
        {
            return sampleCount < windowLength ? windowLength - sampleCount : 1;
        }

        // The same as count calls of process() with samples whose largest magnitude is loudest, for a count
        // of at most samplesToWindowEnd(). A NaN compares false here, so it never becomes the peak.
        void processRun(float loudest, int count) noexcept
        {
            sampleCount += count;
            if (loudest > peak)
            {
                peak = loudest;
                shared.store(loudest, std::memory_order_relaxed);
            }
            if (sampleCount >= windowLength)
            {
                peak = 0.0f;
                shared.store(0.0f, std::memory_order_relaxed);
                sampleCount = 0;
            }
        }

    private:
        friend class PeakMeter;
        Follower(std::atomic<float>& sharedPeak, std::int32_t count, std::int32_t window) noexcept
            : shared(sharedPeak), sampleCount(count), windowLength(window),
              peak(sharedPeak.load(std::memory_order_relaxed))
        {
        }

        std::atomic<float>& shared;
        std::int32_t sampleCount;
        std::int32_t windowLength;
        float peak;
    };

    Follower follower() noexcept { return {peak, sampleCount, windowLength}; }
    void store(const Follower& follower) noexcept { sampleCount = follower.sampleCount; }

    void process(float x) noexcept
    {
        auto step = follower();
        step.process(x);
        store(step);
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
