// The opt-in transmit time-out: a transmitter that the control cycle has
// kept keyed in every cycle for the time-out is no longer keyed (its data
// bit is written 0) until the carrier that keyed it has been absent for the
// reset time without a break, or for one whole cycle without one; then it
// re-arms. A carrier that flickers off for a moment (picket-fencing) thus
// gets no fresh time-out. Each transmitter has its own timer. Rig A's
// transmitter is keyed by rig B's carrier, rig B's by rig A's carrier alone
// (with both carriers, the cycle settles on rig A keyed, rig B released).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "rig_wiring.h"

namespace morvane {

using rig_wiring::Rig;

// What the time-out did to one transmitter in a cycle.
struct TimeOutEvent {
    enum class Kind { timed_out, re_armed };
    Rig rig;
    Kind kind;
    bool operator==(const TimeOutEvent&) const = default;
};

class TransmitTimeOut {
public:
    using Clock = std::chrono::steady_clock;

    // Without a limit nothing is ever held. The reset counts from the last
    // cycle that saw the keying carrier: 100 ms is one cycle without it.
    explicit TransmitTimeOut(std::optional<std::chrono::seconds> limit,
                             std::optional<std::chrono::milliseconds> reset = {})
        : limit_(limit), reset_(reset)
    {
    }

    // Once a cycle, after the carrier lines are read, before any write, with
    // the time of the status read; `kept_released`, the key bits that a hold
    // keeps at 0 in this cycle: such a transmitter is not keyed, so its time
    // does not run. Returns what changed, rig A's first.
    std::vector<TimeOutEvent> cycle(bool rig_a_receiving, bool rig_b_receiving, Clock::time_point now,
                                    std::uint8_t kept_released = 0);

    // The data bits that this cycle must write 0: rig A's key bit, rig B's.
    std::uint8_t held() const { return held_bits_; }

    std::optional<std::chrono::seconds> limit() const { return limit_; }

private:
    struct Transmitter {
        Rig rig;
        std::optional<Clock::time_point> keyed_since;
        std::optional<Clock::time_point> carrier_seen;  // the last read with its keying carrier
    };

    std::optional<TimeOutEvent::Kind> update(Transmitter& transmitter, Clock::time_point now, bool keying_carrier,
                                             bool keyed);

    const std::optional<std::chrono::seconds> limit_;
    const std::optional<std::chrono::milliseconds> reset_;
    Transmitter rig_a_{Rig::a, {}, {}};
    Transmitter rig_b_{Rig::b, {}, {}};
    std::uint8_t held_bits_ = 0;
};

}  // namespace morvane
