// The opt-in station identification, through an external IDer (a CW or
// voice ID board whose audio goes into the rigs' microphone lines): a
// transmitter that the control cycle has keyed since its last ID owes one,
// due `every` after the first keying since then. The ID goes out in the
// first pause (no carrier on either rig) of the last 30 s before it is due,
// or at the deadline whatever the link does: the IDer's trigger bit is 1
// for `length`, and every transmitter that owes an ID is keyed meanwhile,
// beside whatever the carriers key. A transmitter the time-out or the
// operator's hold keeps released is never keyed by it: it goes on owing,
// and is identified once it is free again. Keying that goes on after an ID
// owes the next one, so an exchange always ends with an ID within `every`
// of its last transmission; a link that stays idle never identifies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "rig_wiring.h"

namespace morvane {

struct StationIdSettings {
    std::chrono::seconds every;   // the longest a transmission goes unidentified
    int bit;                      // the data bit of the IDer's trigger, 2 to 7
    std::chrono::seconds length;  // how long the IDer needs, keyed all the while
};

// An ID began (the transmitters it keys) or ended (those it identified:
// one held in the meantime was dropped from it and still owes).
struct IdEvent {
    enum class Kind { started, sent };
    Kind kind;
    std::uint8_t keys;  // rig_wiring's key bits
    bool in_pause;      // started: in a pause rather than at the deadline during a carrier
    bool operator==(const IdEvent&) const = default;
};

class StationId {
public:
    using Clock = std::chrono::steady_clock;

    // How long before it is due an ID may go out in a pause.
    static constexpr std::chrono::seconds polite_window{30};

    explicit StationId(const StationIdSettings& settings)
        : settings_(settings), trigger_(static_cast<std::uint8_t>(1u << settings.bit))
    {
    }

    struct Cycle {
        std::uint8_t bits = 0;  // to be 1 in every write of the cycle: the trigger and the ID's keys
        std::optional<IdEvent> event;
    };

    // Once a cycle, once the rule has decided its writes: `keyed`, the key
    // bits of its last write; `held`, the key bits it keeps at 0; `pause`,
    // no carrier on either rig; `now`, when the status was read.
    Cycle cycle(std::uint8_t keyed, std::uint8_t held, bool pause, Clock::time_point now);

    // The key bits of the transmitters that owe an ID.
    std::uint8_t owing() const;

private:
    struct Sending {
        Clock::time_point since;
        std::uint8_t keys;
    };

    // Keying outside an ID makes a transmitter owe one, from its first.
    void note_keying(std::uint8_t keyed, Clock::time_point now);
    // Begins an ID when one is due now (in a pause, or at the deadline).
    std::optional<Cycle> start(std::uint8_t held, bool pause, Clock::time_point now);
    std::optional<Clock::time_point>& owes_since(rig_wiring::Rig rig);

    const StationIdSettings settings_;
    const std::uint8_t trigger_;
    std::optional<Clock::time_point> owes_since_[2];
    std::optional<Sending> sending_;
};

}  // namespace morvane
