// What operators count of the link's traffic, from each control cycle's
// outcome: per rig, the key-ups (carriers that keyed the other rig) and
// the kerchunks (carriers shorter than the key-up delay, or than a second
// without one), and each carrier as it ends, for the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "control_cycle.h"

namespace morvane {

// One carrier that ended: how long it was present, whether it keyed the
// other rig at some time, whether it counts as a kerchunk.
struct CarrierSpan {
    Rig rig;
    std::chrono::milliseconds length;
    bool key_up;
    bool kerchunk;
};

class TrafficCounts {
public:
    using Clock = ControlCycle::Clock;

    explicit TrafficCounts(std::chrono::milliseconds key_up_delay)
        : kerchunk_below_(key_up_delay.count() > 0 ? key_up_delay : std::chrono::seconds(1))
    {
    }

    // After each cycle that read the rigs; the carriers that ended in it.
    std::vector<CarrierSpan> cycle(const CycleOutcome& outcome, Clock::time_point now);

    std::uint64_t key_ups[2] = {};
    std::uint64_t kerchunks[2] = {};

private:
    std::optional<Clock::time_point> since_[2];  // while the rig's carrier is present
    bool keyed_other_[2] = {};
    const std::chrono::milliseconds kerchunk_below_;
};

}  // namespace morvane
