/*
 * Runs one timer for each transmitter, both fed from the same pair of carrier readings. A timer
 * that reaches the limit sets its key bit in held_bits_, which held() gives to the caller, and the
 * bit stays until update() re-arms it.
 */
#include "transmit_time_out.h"

#include "cycle_time.h"

namespace morvane {

std::vector<TimeOutEvent> TransmitTimeOut::cycle(bool rig_a_receiving, bool rig_b_receiving, Clock::time_point now,
                                                 std::uint8_t kept_released)
{
    std::vector<TimeOutEvent> events;
    if (!limit_)
        return events;
    const bool free_a = !(kept_released & rig_wiring::rig_a_key);
    const bool free_b = !(kept_released & rig_wiring::rig_b_key);
    if (const auto kind = update(rig_a_, now, rig_b_receiving, rig_b_receiving && free_a))
        events.push_back({Rig::a, *kind});
    // With both carriers present rig B is not keyed, yet rig A's carrier is still passed on, so a
    // held rig B does not re-arm meanwhile.
    if (const auto kind = update(rig_b_, now, rig_a_receiving, rig_a_receiving && !rig_b_receiving && free_b))
        events.push_back({Rig::b, *kind});
    return events;
}

// `keying_carrier`: the carrier that keys this transmitter is present;
// `keyed`: the control cycle would leave this transmitter keyed.
std::optional<TimeOutEvent::Kind> TransmitTimeOut::update(Transmitter& transmitter, Clock::time_point now,
                                                          bool keying_carrier, bool keyed)
{
    const std::uint8_t bit = rig_wiring::key(transmitter.rig);
    std::optional<TimeOutEvent::Kind> event;
    if (keying_carrier)
        transmitter.carrier_seen = now;
    if (held_bits_ & bit) {
        if (keying_carrier)
            return event;
        // Without a reset time, the first cycle lacking the carrier re-arms.
        if (reset_ && transmitter.carrier_seen && !reached(*transmitter.carrier_seen, now, *reset_))
            return event;
        held_bits_ &= static_cast<std::uint8_t>(~bit);
        event = TimeOutEvent::Kind::re_armed;
    }
    if (!keyed) {
        // One unkeyed cycle discards the time run so far; the next keying starts from zero.
        transmitter.keyed_since.reset();
        return event;
    }
    if (!transmitter.keyed_since) {
        transmitter.keyed_since = now;
    } else if (now - *transmitter.keyed_since >= *limit_) {
        transmitter.keyed_since.reset();
        held_bits_ |= bit;
        event = TimeOutEvent::Kind::timed_out;
    }
    return event;
}

}  // namespace morvane
