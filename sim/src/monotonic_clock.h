// The machine's time: CLOCK_MONOTONIC in nanoseconds, as the trace records
// it and the interval timer counts it.
#pragma once

#include <cstdint>
#include <ctime>

namespace tovel::sim {

inline std::uint64_t monotonic_ns() noexcept
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace tovel::sim
