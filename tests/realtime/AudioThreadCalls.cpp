/*
 * Replacement allocation and locking functions add to per-thread counters, then forward to the C
 * library, so the caller gets the ordinary result. The counters move only while a CountingScope
 * has switched counting on for that thread. System calls take another path: a seccomp filter turns
 * each into a SIGSYS, whose handler counts it and makes it through an assembly stub the filter
 * recognises by address. Handler, stub and filter depend on each other: the handler must be
 * installed before the filter, and must enter the kernel through the stub alone.
 */
#include "tests/realtime/AudioThreadCalls.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <iterator>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>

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
// Cleared when a scope opens and kept after it closes. Scopes on one thread must not nest: an
// inner one would clear the outer one's counts and, on closing, end its counting.
thread_local tessary::test::CallCounts counted;

// Runs ahead of the request, so an allocation that fails is counted as well.
void countAllocation()
{
    if (counting)
        ++counted.allocations;
}

// Freeing null releases nothing, so it does not count.
void countFree(const void* block)
{
    if (counting && block != nullptr)
        ++counted.frees;
}

// Counts attempts, not successes: a trylock that finds the lock taken still adds one.
void countLock()
{
    if (counting)
        ++counted.locks;
}

// The real lock functions, looked up on first use; the lookup may allocate, which the forwarding above
// allows. The slot is constant-initialised, so no guard (which could lock) protects it; racing lookups agree.
template <typename Function> Function real(std::atomic<void*>& slot, const char* name)
{
    // Relaxed order is enough: the slot publishes nothing but the address itself.
    void* function = slot.load(std::memory_order_relaxed);
    if (function == nullptr)
    {
        // RTLD_NEXT searches the objects after this one; a default search could find the
        // replacement below again and recurse without end.
        function = dlsym(RTLD_NEXT, name);
        slot.store(function, std::memory_order_relaxed);
    }
    return reinterpret_cast<Function>(function);
}

void* allocateOrThrow(std::size_t size)
{
    countAllocation();
    // Calling malloc here would count the same allocation twice. Zero bytes become one because
    // operator new must return a non-null pointer, while malloc may answer zero with null, which
    // would be taken for failure.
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

// Serves every operator delete, the aligned ones included, since blocks from memalign are freed
// the same way as those from malloc.
void release(void* block) noexcept
{
    countFree(block);
    __libc_free(block);
}
// The one place a counted thread's system calls are really made: the filter lets through those made from the
// instruction after this stub's syscall, and stops every other. Arguments as syscall(2) takes them.
extern "C" long tessaryRawSystemCall(long number, long a1, long a2, long a3, long a4, long a5, long a6);
// A label in the stub, not data: declared as an array so that its name yields the address, and its
// bytes are not read.
extern "C" const char tessaryRawSystemCallReturn[];
// Shifts the seven C arguments down one place, each register being read before it is overwritten:
// number to rax, a1 to rdi, and so on. a4 goes to r10 because the syscall instruction overwrites
// rcx, and a6, the seventh argument, lies on the stack just above the return address.
asm(R"(
    .text
    .globl tessaryRawSystemCall
    .type tessaryRawSystemCall, @function
tessaryRawSystemCall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl tessaryRawSystemCallReturn
tessaryRawSystemCallReturn:
    ret
    .size tessaryRawSystemCall, .-tessaryRawSystemCall
)");

// A stopped call: counted, then made. A change of the signal mask is made to the mask the thread returns to,
// which is the one the kernel restores after this handler.
void onSystemCall(int, siginfo_t* info, void* context)
{
    // The registers as saved at the stopped call. The thread resumes with whatever they hold when
    // the handler returns.
    auto& registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    if (counting)
        ++counted.systemCalls;
    if (info->si_syscall == SYS_rt_sigprocmask)
    {
        auto& mask = static_cast<ucontext_t*>(context)->uc_sigmask;
        const auto* set = reinterpret_cast<const sigset_t*>(registers[REG_RSI]);
        // The old mask is handed out before any change, and a null set only asks for it.
        if (auto* old = reinterpret_cast<sigset_t*>(registers[REG_RDX]))
            *old = mask;
        if (set != nullptr)
        {
            const auto how = static_cast<int>(registers[REG_RDI]);
            if (how == SIG_BLOCK)
                sigorset(&mask, &mask, set);
            else if (how == SIG_SETMASK)
                mask = *set;
            else if (how == SIG_UNBLOCK)
                for (int signal = 1; signal < NSIG; ++signal)
                    if (sigismember(set, signal) == 1)
                        sigdelset(&mask, signal);
            // SIGSYS must stay deliverable: a caller that blocks every signal would otherwise be
            // killed by the kernel at its next stopped call.
            sigdelset(&mask, SIGSYS);
        }
        registers[REG_RAX] = 0;
        return;
    }
    // The kernel's raw result goes into rax, where the stopped code expects it. An error stays a
    // negative number there, so the C library's wrapper still sets errno itself.
    registers[REG_RAX] =
        tessaryRawSystemCall(info->si_syscall, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                             registers[REG_R10], registers[REG_R8], registers[REG_R9]);
}
} // namespace

namespace tessary::test
{
bool countSystemCallsOnThisThread()
{
    struct sigaction action = {};
    action.sa_sigaction = onSystemCall;
    // SIGSYS is blocked while its handler runs, so a system call made there by any way but the
    // stub would end the process.
    action.sa_flags = SA_SIGINFO;
    // Must come before the filter, since a stopped call with no handler kills the process. The
    // handler holds for the whole process, the filter only for this thread.
    if (sigaction(SIGSYS, &action, nullptr) != 0)
        return false;

    const auto returnAddress = reinterpret_cast<std::uintptr_t>(tessaryRawSystemCallReturn);
    // The filter compares 32-bit words, so the address is split: 0x0000555512345678 gives low
    // 0x12345678 and high 0x00005555.
    const auto low = static_cast<std::uint32_t>(returnAddress);
    const auto high = static_cast<std::uint32_t>(returnAddress >> 32);
    // Byte offsets into the kernel's seccomp_data; the address takes eight bytes, low word first
    // on x86-64.
    constexpr std::uint32_t numberAt = 0, architectureAt = 4, addressAt = 8;
    // Jump counts are relative to the next instruction, so adding or removing one means recounting
    // them. Counting from 0, a match on rt_sigreturn at 4 skips 4 to the allow at 9, while a wrong
    // low half at 6 skips 3 to the trap at 10. Calls of another architecture pass uncounted, as
    // their numbers mean something else.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, architectureAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The return from the handler itself.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, numberAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 4, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, addressAt),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, addressAt + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // An unprivileged thread may install a filter only after giving up new privileges, hence the
    // order. Neither step can be undone: calls keep passing through the handler after a scope
    // closes, and threads started from this one inherit the filter.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

CountingScope::CountingScope()
{
    counted = {};
    counting = true;
}

CountingScope::~CountingScope()
{
    counting = false;
}

// Reads the calling thread's counters, not anything in the object, so it must be called on the
// thread that opened the scope. It may be called while counting goes on.
CallCounts CountingScope::counts() const
{
    return counted;
}
} // namespace tessary::test

// Keeps the replacements visible to the dynamic linker even in a build that hides symbols by
// default; hidden ones would not be reached from a loaded module.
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

    // Each call is one allocation and no free, whether the block grows in place or moves.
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
        // Each function has a slot of its own, since a slot holds one function's address.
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

    // Shared acquisitions count the same as exclusive ones.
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

    // One call is one lock, however long it spins.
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

// Reports failure by returning null, so it cannot share allocateOrThrow.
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

// The size goes unused in the sized forms: the allocator knows its own blocks.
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
