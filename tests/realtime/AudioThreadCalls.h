#pragma once

// Counts heap allocations, frees and lock acquisitions made on one thread while a CountingScope is open on
// it. The counting replaces malloc, free, calloc, realloc, the aligned allocators, every operator new and
// delete, and the pthread mutex, rwlock and spin lock acquisitions in this executable; the module it loads
// reaches them through the dynamic linker, as it reaches the C library's.

namespace tessary::test
{
struct CallCounts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;

    long total() const { return allocations + frees + locks; }
};

class CountingScope
{
public:
    CountingScope();
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;

    // What this thread has called since the scope opened.
    CallCounts counts() const;
};
} // namespace tessary::test
