// The carriers that the control cycle's rule acts on, made from the carrier
// lines as read and the time: each rig's polarity, then its receive lockout,
// then the key-up delay (the kerchunk filter), then the hang time. Without
// any of these options the carriers acted on are the lines as read; the
// lamps and the log always show the real carriers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "rig_wiring.h"

namespace morvane {

using rig_wiring::Rig;

// The link's timing options, all off by default.
struct LinkTiming {
    // The carrier status bits (rig_wiring's) that read the other way: the
    // rig receives while its bit reads 0.
    std::uint8_t inverted = 0;
    // A transmitter stays keyed this long after the carrier that keys it ends.
    std::chrono::milliseconds hang_time{0};
    // A carrier that starts on a quiet link keys only once it lasted this long.
    std::chrono::milliseconds key_up_delay{0};
    // A rig's carrier is ignored this long after its own transmitter's release.
    std::chrono::milliseconds rx_lockout{0};
    // A timed-out transmitter re-arms once its keying carrier was absent
    // this long (see TransmitTimeOut); without it, after one cycle.
    std::optional<std::chrono::milliseconds> time_out_reset;
};

// One rig's carrier in one cycle.
struct CarrierState {
    bool present = false;     // the rig receives: its line as read, with its polarity
    bool acted_on = false;    // what the rule keys the other rig on
    bool locked_out = false;  // within the receive lockout: a carrier that starts is ignored
    bool delayed = false;     // present, waiting out the key-up delay
    bool hanging() const { return acted_on && !present; }
    bool operator==(const CarrierState&) const = default;
};

// A carrier that was present but did not key the other rig.
struct CarrierEvent {
    enum class Kind {
        ignored,    // it came within the receive lockout (told once a span)
        too_short,  // it ended within the key-up delay
    };
    Rig rig;
    Kind kind;
    bool operator==(const CarrierEvent&) const = default;
};

struct Carriers {
    CarrierState rig[2];  // rig A's, rig B's
    std::vector<CarrierEvent> events;
};

class CarrierTiming {
public:
    using Clock = std::chrono::steady_clock;

    explicit CarrierTiming(const LinkTiming& timing) : timing_(timing) {}

    // Once a cycle, for `status` read at `now`; `keys`: the key bits that
    // the last cycle left in the data register.
    Carriers cycle(std::uint8_t status, std::uint8_t keys, Clock::time_point now);

private:
    // What the last cycles left of one rig's carrier.
    struct Memory {
        bool heard = false;   // present and not locked out
        bool passed = false;  // the heard carrier has keyed (no delay, or waited it out)
        bool acted_on = false;
        bool ignoring = false;                     // an ignored carrier was told
        std::optional<Clock::time_point> delayed_since;  // while the key-up delay runs
        std::optional<Clock::time_point> ended_at;       // while the hang time runs
        std::optional<Clock::time_point> released_at;    // the rig's own transmitter
    };

    CarrierState update(Rig rig, Memory& m, bool present, bool quiet, bool released, Clock::time_point now,
                        std::vector<CarrierEvent>& events);

    const LinkTiming timing_;
    Memory memory_[2];
    std::uint8_t keys_ = 0;  // as the cycle before the last left them
    std::optional<Clock::time_point> last_read_;
};

}  // namespace morvane
