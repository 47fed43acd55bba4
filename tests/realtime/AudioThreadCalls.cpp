#include "tests/realtime/AudioThreadCalls.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// The C library's own entry points behind malloc and friends: forwarding to them needs no symbol lookup,
// which itself allocates.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

namespace
{
// Plain thread-locals of the executable: reading them allocates nothing and takes no lock.
thread_local bool counting = false;
thread_local tessary::test::CallCounts counted;

void countAllocation()
{
    if (counting)
        ++counted.allocations;
}

void countFree(const void* block)
{
    if (counting && block != nullptr)
        ++counted.frees;
}

void countLock()
{
    if (counting)
        ++counted.locks;
}

// The real lock functions, looked up on first use; the lookup may allocate, which the forwarding above
// allows. The slot is constant-initialised, so no guard (which could lock) protects it; racing lookups agree.
template <typename Function> Function real(std::atomic<void*>& slot, const char* name)
{
    void* function = slot.load(std::memory_order_relaxed);
    if (function == nullptr)
    {
        function = dlsym(RTLD_NEXT, name);
        slot.store(function, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function>(function);
}

void* allocateOrThrow(std::size_t size)
{
    countAllocation();
    if (void* block = __libc_malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    countAllocation();
    if (void* block = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept
{
    countFree(block);
    __libc_free(block);
}
} // namespace

namespace tessary::test
{
CountingScope::CountingScope()
{
    counted = {};
    counting = true;
}

CountingScope::~CountingScope()
{
    counting = false;
}

CallCounts CountingScope::counts() const
{
    return counted;
}
} // namespace tessary::test

#define TESSARY_INTERPOSE __attribute__((visibility("default")))

extern "C"
{
    TESSARY_INTERPOSE void* malloc(std::size_t size)
    {
        countAllocation();
        return __libc_malloc(size);
    }

    TESSARY_INTERPOSE void* calloc(std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc(count, size);
    }

    TESSARY_INTERPOSE void* realloc(void* block, std::size_t size)
    {
        countAllocation();
        return __libc_realloc(block, size);
    }

    TESSARY_INTERPOSE void free(void* block)
    {
        countFree(block);
        __libc_free(block);
    }

    TESSARY_INTERPOSE void* aligned_alloc(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    TESSARY_INTERPOSE void* memalign(std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign(alignment, size);
    }

    TESSARY_INTERPOSE int posix_memalign(void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();
        *result = __libc_memalign(alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    TESSARY_INTERPOSE int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_mutex_t*)>(slot, "pthread_mutex_lock")(mutex);
    }

    TESSARY_INTERPOSE int pthread_mutex_trylock(pthread_mutex_t* mutex)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_mutex_t*)>(slot, "pthread_mutex_trylock")(mutex);
    }

    TESSARY_INTERPOSE int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* until)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_mutex_t*, const timespec*)>(slot, "pthread_mutex_timedlock")(mutex,
                                                                                                 until);
    }

    TESSARY_INTERPOSE int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_rwlock_t*)>(slot, "pthread_rwlock_rdlock")(lock);
    }

    TESSARY_INTERPOSE int pthread_rwlock_tryrdlock(pthread_rwlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_rwlock_t*)>(slot, "pthread_rwlock_tryrdlock")(lock);
    }

    TESSARY_INTERPOSE int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_rwlock_t*)>(slot, "pthread_rwlock_wrlock")(lock);
    }

    TESSARY_INTERPOSE int pthread_rwlock_trywrlock(pthread_rwlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_rwlock_t*)>(slot, "pthread_rwlock_trywrlock")(lock);
    }

    TESSARY_INTERPOSE int pthread_spin_lock(pthread_spinlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_spinlock_t*)>(slot, "pthread_spin_lock")(lock);
    }

    TESSARY_INTERPOSE int pthread_spin_trylock(pthread_spinlock_t* lock)
    {
        static std::atomic<void*> slot{nullptr};
        countLock();
        return real<int (*)(pthread_spinlock_t*)>(slot, "pthread_spin_trylock")(lock);
    }
}

TESSARY_INTERPOSE void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}

TESSARY_INTERPOSE void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}

TESSARY_INTERPOSE void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

TESSARY_INTERPOSE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    countAllocation();
    return __libc_malloc(size == 0 ? 1 : size);
}

TESSARY_INTERPOSE void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

TESSARY_INTERPOSE void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow(size, alignment);
}

TESSARY_INTERPOSE void operator delete(void* block) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete[](void* block) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete(void* block, std::size_t) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete[](void* block, std::size_t) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete(void* block, std::align_val_t) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete[](void* block, std::align_val_t) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}

TESSARY_INTERPOSE void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    release(block);
}
