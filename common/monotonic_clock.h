// CLOCK_MONOTONIC in nanoseconds: the time the simulated PC's trace records
// and its interval timer counts, and that the library's waits and the
// tools measure by.
#pragma once

#include <cstdint>
#include <ctime>

namespace tovel {

// `clock` (CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, ...) in nanoseconds.
inline std::uint64_t clock_ns(clockid_t clock) noexcept
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

inline std::uint64_t monotonic_ns() noexcept
{
    return clock_ns(CLOCK_MONOTONIC);
}

}  // namespace tovel
