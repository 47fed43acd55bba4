#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace tessary::test
{
// The stack a host's worker thread may have when it loads a project: 256 KB, below macOS's 512 KB and
// Windows' 1 MB defaults.
constexpr std::size_t workerStackBytes = 256 * 1024;

// Runs the work on a thread of its own with a stack of the given size and waits for it; false when no such
// thread could be started.
inline bool runWithStack(std::size_t stackBytes, const std::function<void()>& work)
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
                         pthread_create(
                             &thread, &attributes,
                             [](void* argument) -> void*
                             {
                                 (*static_cast<const std::function<void()>*>(argument))();
                                 return nullptr;
                             },
                             const_cast<std::function<void()>*>(&work)) == 0;
    pthread_attr_destroy(&attributes);
    return started && pthread_join(thread, nullptr) == 0;
}
} // namespace tessary::test
