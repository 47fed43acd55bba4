#pragma once

#include "dsp/Finite.h"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

// Circular buffer of samples for one echo channel. The length of the cycle comes with every write, so a
// delay-time change takes effect at the very next sample without touching the storage.
class DelayLine
{
public:
    DelayLine() noexcept = default;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // Replaces the storage with n zeroed samples and restarts the cycle. The new storage is obtained before
    // the old one is given up, so a failed allocation leaves the line playing its old echoes (and returns
    // false) instead of leaving it without storage. A count of 0 releases the storage.
    bool resize(int n) noexcept
    {
        if (n < 0 || static_cast<std::uint64_t>(n) > maxSampleCount)
            return false;

        std::unique_ptr<float[]> fresh;
        if (n > 0)
        {
            fresh.reset(new (std::nothrow) float[static_cast<std::size_t>(n)]);
            if (fresh == nullptr)
                return false;
        }

        buffer = std::move(fresh);
        size = n;
        position = 0;
        clear();
        return true;
    }

    // Silences the echoes. Without storage there is nothing to silence, so the position is left alone too.
    void clear() noexcept
    {
        if (buffer == nullptr)
            return;

        std::fill_n(buffer.get(), size, 0.0f);
        position = 0;
    }

    int getSize() const noexcept { return size; }

    // A block loop's view of the line: the storage and the position as plain values the compiler keeps in
    // registers for a whole block; store() hands the position back. Only for a line with storage.
    class Cursor
    {
    public:
        // The oldest sample of the cycle: the one the next write replaces.
        float read() const noexcept { return samples[position]; }

        // The caller keeps length within the line's size. Any length below 1 keeps the cycle at one sample.
        // An infinite or NaN sample is written as 0.
        void write(float sample, int length) noexcept
        {
            samples[position] = numberOrZero(sample);
            ++position;
            // Compared as position >= length rather than position > length - 1 so that no length overflows.
            if (position >= length)
                position = 0;
        }

        // The next count samples of the cycle, as count steps of read() and write() would see them if
        // nothing were written meanwhile; the position stays where it is.
        void readRun(float* out, int count, int length) const noexcept
        {
            for (std::int32_t at = position; count > 0;)
            {
                const int run = runFrom(at, count, length);
                std::copy_n(samples + at, run, out);
                out += run;
                count -= run;
                at += run;
                if (at >= length)
                    at = 0;
            }
        }

        // The storage of the next count samples of the cycle when they lie in one piece, else null.
        float* contiguous(int count, int length) const noexcept
        {
            return position < length && count <= length - position ? samples + position : nullptr;
        }

        // The position after count calls of write(), for samples written in place through contiguous().
        void skip(int count, int length) noexcept
        {
            position += count;
            if (position >= length)
                position = 0;
        }

        // Exactly count calls of write() with the same length, for samples that are all numbers already.
        void writeRun(const float* in, int count, int length) noexcept
        {
            while (count > 0)
            {
                const int run = runFrom(position, count, length);
                std::copy_n(in, run, samples + position);
                in += run;
                count -= run;
                position += run;
                if (position >= length)
                    position = 0;
            }
        }

    private:
        friend class DelayLine;

        // Steps from a position up to the wrap, at most count. A position at or past the length (the length
        // was just shortened) is written once and then wraps, like every position of a cycle below 2.
        static int runFrom(std::int32_t at, int count, int length) noexcept
        {
            return at < length ? std::min(count, length - at) : 1;
        }

        Cursor(float* samplesToUse, std::int32_t positionToUse) noexcept
            : samples(samplesToUse), position(positionToUse)
        {
        }

        float* samples;
        std::int32_t position;
    };

    bool hasStorage() const noexcept { return buffer != nullptr; }
    Cursor cursor() noexcept { return {buffer.get(), position}; }
    void store(const Cursor& cursor) noexcept { position = cursor.position; }

    float read() noexcept { return hasStorage() ? cursor().read() : 0.0f; }

    void write(float sample, int length) noexcept
    {
        if (!hasStorage())
            return;
        auto step = cursor();
        step.write(sample, length);
        store(step);
    }

private:
    // The storage's size in bytes has to fit in 32 bits, the address space of the smallest host we run in.
    static constexpr std::uint64_t maxByteCount = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::uint64_t maxSampleCount = maxByteCount / sizeof(float);

    std::unique_ptr<float[]> buffer;
    std::int32_t position = 0;
    std::int32_t size = 0;
};
