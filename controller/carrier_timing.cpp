#include "carrier_timing.h"

#include "cycle_time.h"

namespace morvane {

Carriers CarrierTiming::cycle(std::uint8_t status, std::uint8_t keys, Clock::time_point now)
{
    keys &= rig_wiring::both_keys;
    // Quiet: the last cycle heard no carrier, acted on none (its hang time
    // included) and left no transmitter keyed.
    bool quiet = keys == 0;
    for (const Memory& m : memory_)
        quiet = quiet && !m.heard && !m.acted_on;
    Carriers carriers;
    for (const Rig rig : {Rig::a, Rig::b}) {
        const std::uint8_t line = rig_wiring::carrier(rig);
        const bool present = bool(status & line) != bool(timing_.inverted & line);
        const bool released = (keys_ & rig_wiring::key(rig)) && !(keys & rig_wiring::key(rig));
        carriers.rig[static_cast<int>(rig)] =
            update(rig, memory_[static_cast<int>(rig)], present, quiet, released, now, carriers.events);
    }
    keys_ = keys;
    last_read_ = now;
    return carriers;
}

CarrierState CarrierTiming::update(Rig rig, Memory& m, bool present, bool quiet, bool released,
                                   Clock::time_point now, std::vector<CarrierEvent>& events)
{
    CarrierState s;
    s.present = present;

    // Receive lockout, from the last cycle's write that released the rig's
    // own transmitter: that cycle counts as the first of it.
    if (released && last_read_)
        m.released_at = *last_read_;
    s.locked_out = timing_.rx_lockout.count() > 0 && m.released_at &&
                   !reached(*m.released_at, now, timing_.rx_lockout + cycle_period);
    if (!s.locked_out)
        m.released_at.reset();
    // A carrier heard already when the lockout begins goes on counting:
    // with both rigs receiving the rule releases rig B, and ignoring rig B's
    // carrier for that would key rig B again, back and forth.
    const bool ignored = present && s.locked_out && !m.heard;
    if (ignored && !m.ignoring)
        events.push_back({rig, CarrierEvent::Kind::ignored});
    m.ignoring = ignored;
    const bool heard = present && !ignored;

    // Key-up delay: only for a carrier that starts on a quiet link.
    if (!heard) {
        if (m.delayed_since)
            events.push_back({rig, CarrierEvent::Kind::too_short});
        m.delayed_since.reset();
        m.passed = false;
    } else if (!m.heard) {
        if (quiet && timing_.key_up_delay.count() > 0)
            m.delayed_since = now;
        else
            m.passed = true;
    }
    if (m.delayed_since && reached(*m.delayed_since, now, timing_.key_up_delay)) {
        m.delayed_since.reset();
        m.passed = true;
    }
    m.heard = heard;
    s.delayed = m.delayed_since.has_value();

    // Hang time, from the first read without the carrier that keyed.
    const bool keys_now = heard && m.passed;
    if (keys_now)
        m.ended_at.reset();
    else if (m.acted_on && !m.ended_at)
        m.ended_at = now;
    s.acted_on = keys_now || (m.ended_at && !reached(*m.ended_at, now, timing_.hang_time));
    if (!s.acted_on)
        m.ended_at.reset();
    m.acted_on = s.acted_on;
    return s;
}

}  // namespace morvane
