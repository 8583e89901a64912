// The link's times are measured on the clock, from one status read to
// another, and the reads come one control cycle (100 ms) apart: a timer that
// fires a little early or late must not cost a whole cycle, so a length
// counts as reached at the first read that falls short of it by no more
// than half a cycle.
#pragma once

#include <chrono>

namespace morvane {

inline constexpr std::chrono::milliseconds cycle_period{100};

// Whether `length` has passed from the read at `since` to the read at `now`.
template <typename TimePoint>
bool reached(TimePoint since, TimePoint now, std::chrono::milliseconds length)
{
    return now - since >= length - cycle_period / 2;
}

}  // namespace morvane
