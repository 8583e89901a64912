// Sleeping on a word of the shared machine file until another process
// changes it: the shared (not process-private) futex operations.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovel::sim {

// Sleeps while `word` holds `expected`, at most `timeout_ns`; returns at
// once when it does not. Wakes early on a signal or a futex_wake.
inline void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected, std::uint64_t timeout_ns) noexcept
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    timespec timeout{static_cast<time_t>(timeout_ns / 1'000'000'000u), static_cast<long>(timeout_ns % 1'000'000'000u)};
    const int saved_errno = errno;
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, expected, &timeout, nullptr, 0);
    errno = saved_errno;
}

inline void futex_wake(std::atomic<std::uint32_t>& word, int count = INT_MAX) noexcept
{
    const int saved_errno = errno;
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, count, nullptr, nullptr, 0);
    errno = saved_errno;
}

}  // namespace tovel::sim
