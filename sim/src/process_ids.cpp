/*
 * Caches the process id for all threads and the thread id per thread, 0 meaning not yet asked; the
 * first miss registers a handler that zeroes both after a fork.
 */
#include "process_ids.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace tovel::sim {
namespace {

std::atomic<std::uint32_t> cached_pid{0};
thread_local std::uint32_t cached_tid = 0;

// Only the forking thread lives on in the child, so clearing its own cached_tid is enough.
void forget_after_fork() noexcept
{
    cached_pid.store(0, std::memory_order_relaxed);
    cached_tid = 0;
}

void register_fork_handler() noexcept
{
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, forget_after_fork);
        return true;
    }();
    (void)registered;
}

}  // namespace

std::uint32_t this_process_id() noexcept
{
    std::uint32_t pid = cached_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        register_fork_handler();
        pid = static_cast<std::uint32_t>(getpid());
        cached_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

std::uint32_t this_thread_id() noexcept
{
    if (cached_tid == 0) {
        register_fork_handler();
        cached_tid = static_cast<std::uint32_t>(gettid());
    }
    return cached_tid;
}

}  // namespace tovel::sim
