// The opt-in courtesy signal, for an external tone or beep module: when the
// carrier of an over ends and its hang time keeps the transmitter keyed,
// one data bit is 1 in every write for the courtesy time, telling users that
// the link heard their over. It ends early once a carrier keys again (the
// next over has begun) or the transmitter is no longer keyed (a hold, a
// time-out); a carrier that never keyed (too short for the key-up delay,
// ignored in the receive lockout) gets none. An ID in a pause waits until it
// has ended (see ControlCycle).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "carrier_timing.h"

namespace morvane {

struct CourtesySettings {
    int bit;                           // the module's trigger, data bit 2 to 7
    std::chrono::milliseconds length;  // how long it stays 1
};

class CourtesySignal {
public:
    using Clock = CarrierTiming::Clock;

    explicit CourtesySignal(const CourtesySettings& settings)
        : settings_(settings), bit_(static_cast<std::uint8_t>(1u << settings.bit))
    {
    }

    // Once a cycle, once the rule has decided its writes: the carriers as
    // it acted on them (rig A's first), the key bits of its last write, the
    // time of the status read. Returns the bits to be 1 in every write of
    // the cycle: the courtesy bit, or none.
    std::uint8_t cycle(const CarrierState (&carriers)[2], std::uint8_t keys, Clock::time_point now);

private:
    const CourtesySettings settings_;
    const std::uint8_t bit_;
    bool keying_ = false;                     // a carrier keyed a transmitter in the last cycle
    std::optional<Clock::time_point> since_;  // while the signal is on
};

}  // namespace morvane
