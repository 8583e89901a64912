// The link's times are counted in control cycles of 100 ms, from one status
// read to another: a timer that fires a little early or late must not cost
// a whole cycle, so a time counts as reached at the first read that comes
// within half a cycle of it.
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
