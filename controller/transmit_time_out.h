// The opt-in transmit time-out: a transmitter that the control cycle has
// kept keyed in every cycle for the time-out is no longer keyed (its data
// bit is written 0) until the carrier that keyed it has been absent for one
// whole cycle; then it re-arms. Each transmitter has its own timer. Rig A's
// transmitter is keyed by rig B's carrier, rig B's by rig A's carrier alone
// (with both carriers, the cycle settles on rig A keyed, rig B released).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "event_log.h"

namespace morvane {

class TransmitTimeOut {
public:
    using Clock = std::chrono::steady_clock;

    // Without a limit nothing is ever held.
    TransmitTimeOut(std::optional<std::chrono::seconds> limit, EventLog& log) : limit_(limit), log_(log) {}

    // Once a cycle, after the carrier lines are read, before any write.
    void cycle(bool rig_a_receiving, bool rig_b_receiving);

    // The data bits that this cycle must write 0: 1 for rig A's
    // transmitter, 2 for rig B's.
    std::uint8_t held() const { return held_bits_; }

private:
    struct Transmitter {
        Rig rig;
        std::uint8_t bit;
        std::optional<Clock::time_point> keyed_since;
    };

    void update(Transmitter& transmitter, Clock::time_point now, bool keying_carrier, bool keyed);

    const std::optional<std::chrono::seconds> limit_;
    EventLog& log_;
    Transmitter rig_a_{Rig::a, 1, {}};
    Transmitter rig_b_{Rig::b, 2, {}};
    std::uint8_t held_bits_ = 0;
};

}  // namespace morvane
