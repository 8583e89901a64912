#include "machine_lock.h"

#include "process_ids.h"

#include <cerrno>
#include <sched.h>
#include <signal.h>

namespace tovel::sim {
namespace {

bool holder_is_gone(std::uint32_t tid) noexcept
{
    return kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH;
}

inline void cpu_relax() noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

MachineLock::MachineLock(std::atomic<std::uint32_t>& word) noexcept : word_(word)
{
    const std::uint32_t me = this_thread_id();
    for (unsigned attempt = 0;; ++attempt) {
        std::uint32_t holder = 0;
        if (word_.compare_exchange_weak(holder, me, std::memory_order_acquire))
            return;
        if (attempt < 200) {
            cpu_relax();
            continue;
        }
        // Held far longer than any access takes: the holder may have died.
        const int saved_errno = errno;
        if (holder != 0 && holder_is_gone(holder) &&
            word_.compare_exchange_strong(holder, me, std::memory_order_acquire)) {
            errno = saved_errno;
            return;
        }
        errno = saved_errno;
        sched_yield();
    }
}

MachineLock::~MachineLock()
{
    word_.store(0, std::memory_order_release);
}

}  // namespace tovel::sim
