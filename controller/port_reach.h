// Whether the link reaches its port: a port that another program holds
// for a moment costs a cycle or two, but one held for longer than
// `unreachable_after` means that no cycle reaches the rigs, and the link
// has failed until the port comes back.
#pragma once

#include <chrono>
#include <optional>

namespace morvane {

inline constexpr std::chrono::seconds unreachable_after{3};

class PortReach {
public:
    using Clock = std::chrono::steady_clock;
    enum class Change { none, lost, back };

    // After each control cycle: whether a port cycle of it found the port
    // busy. `lost` once a busy span outlasts unreachable_after, `back` at
    // the first free cycle after such a span.
    Change cycle(bool busy, Clock::time_point now);
    bool reachable() const { return !lost_; }

private:
    std::optional<Clock::time_point> busy_since_;
    bool lost_ = false;
};

}  // namespace morvane
