#pragma once

// Counts heap allocations, frees and lock acquisitions made on one thread while a CountingScope is open on
// it. The counting replaces malloc, free, calloc, realloc, the aligned allocators, every operator new and
// delete, and the pthread mutex, rwlock and spin lock acquisitions in this executable; the module it loads
// reaches them through the dynamic linker, as it reaches the C library's. On a thread that has asked for it,
// every system call is counted too, whoever makes it.

namespace tessary::test
{
struct CallCounts
{
    long allocations = 0;
    long frees = 0;
    long locks = 0;
    long systemCalls = 0;

    long total() const { return allocations + frees + locks + systemCalls; }

    CallCounts& operator+=(const CallCounts& more)
    {
        allocations += more.allocations;
        frees += more.frees;
        locks += more.locks;
        systemCalls += more.systemCalls;
        return *this;
    }
};

// From now on, the system calls of the calling thread are counted while a CountingScope is open on it. The
// kernel stops each one before it runs (a seccomp filter of the thread's own), the count goes up and the call
// is made as it was asked for, so the thread works on as before, only slower at each call. False where the
// kernel refuses the filter.
bool countSystemCallsOnThisThread();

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
