#include "machine_lock.h"

#include "process_ids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace tovel::sim {
namespace {

// A killed process stays a zombie until its parent reaps it, and the parent
// may be the very process that waits here; a zombie holds nothing.
bool is_zombie(std::uint32_t tid) noexcept
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%u/stat", tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    const ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0)
        return false;
    stat[n] = '\0';
    // "tid (command) S ...": the command may itself hold parentheses.
    const char* end_of_command = std::strrchr(stat, ')');
    return end_of_command && end_of_command[1] == ' ' && (end_of_command[2] == 'Z' || end_of_command[2] == 'X');
}

bool holder_is_gone(std::uint32_t tid) noexcept
{
    if (kill(static_cast<pid_t>(tid), 0) != 0)
        return errno == ESRCH;
    return is_zombie(tid);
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
