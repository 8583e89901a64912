#include "machine_lock.h"

#include "process_ids.h"

#include <cerrno>
#include <sched.h>
#include <signal.h>

namespace tovel::sim {
namespace {

// Set in the lock word by a thread that waits for it (thread ids stay
// below 2^22), so that the holder lets it in after its release.
constexpr std::uint32_t waiter_bit = 0x8000'0000u;

// The last release of this thread found a waiter.
thread_local bool waiter_seen = false;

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
    if (waiter_seen) {
        // A thread that polls the machine in a tight loop would take the
        // lock back at once, every time: leave the waiter a moment first.
        waiter_seen = false;
        for (int i = 0; i < 1000 && word_.load(std::memory_order_relaxed) == 0; ++i)
            cpu_relax();
    }
    for (unsigned attempt = 0;; ++attempt) {
        std::uint32_t holder = 0;
        if (word_.compare_exchange_weak(holder, me, std::memory_order_acquire))
            return;
        if (holder != 0 && !(holder & waiter_bit))
            word_.compare_exchange_weak(holder, holder | waiter_bit, std::memory_order_relaxed);
        if (attempt % 256 != 255) {
            cpu_relax();
            continue;
        }
        // Held far longer than any access takes: the holder may have died.
        const int saved_errno = errno;
        if (holder != 0 && holder_is_gone(holder & ~waiter_bit) &&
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
    if (word_.exchange(0, std::memory_order_release) & waiter_bit)
        waiter_seen = true;
}

}  // namespace tovel::sim
