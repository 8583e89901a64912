/*
 * Turns each control cycle's outcome into figures, and the figures into one line of text. cycle()
 * compares the outcome with what the last one left, stores it and says whether anything worth
 * telling changed; status_line() only reads what is stored, so it has to be called after cycle()
 * to be current. The holder's name and the loss of the port arrive by calls of their own between
 * cycles and stay until replaced.
 */
#include "link_report.h"

#include <utility>

#include "hold_state.h"
#include "monotonic_clock.h"
#include "rig_wiring.h"

namespace morvane {
namespace {

double unix_now()
{
    return static_cast<double>(tovel::clock_ns(CLOCK_REALTIME)) / 1e9;
}

}  // namespace

LinkReport::LinkReport(std::string version, std::optional<std::chrono::seconds> time_out, bool identifies,
                       bool holds_by_input, std::optional<int> heartbeat_bit)
    : time_out_(time_out), heartbeat_bit_(heartbeat_bit)
{
    metrics_.heartbeat_configured = heartbeat_bit.has_value();
    metrics_.identifies = identifies;
    metrics_.holds_by_input = holds_by_input;
    metrics_.version = std::move(version);
    metrics_.start_unix = unix_now();
}

void LinkReport::hold(const std::string& by, std::int64_t since)
{
    metrics_.held_by = by;
    metrics_.held_since_unix = static_cast<double>(since);
    // A new holder may leave m.held as it was, for example when bob holds a link alice already
    // held, so the change is remembered apart until the next cycle() reports it.
    holder_changed_ = true;
}

bool LinkReport::cycle(const CycleOutcome& outcome, std::uint8_t timed_out_bits, bool held, bool port_busy,
                       Clock::time_point now)
{
    using rig_wiring::Rig;
    LinkMetrics& m = metrics_;
    // The time since the last cycle counts for the state that cycle left.
    if (last_cycle_) {
        // Runs before the new outcome is stored: a rig keyed at 10.0 s and released by the cycle
        // at 10.1 s still gains 0.1 s. The first cycle has nothing to measure from and adds
        // nothing.
        const double seconds = std::chrono::duration<double>(now - *last_cycle_).count();
        for (int rig = 0; rig < 2; ++rig) {
            m.carrier_seconds[rig] += m.carrier[rig] ? seconds : 0;
            m.keyed_seconds[rig] += m.keyed[rig] ? seconds : 0;
        }
    }
    last_cycle_ = now;
    m.last_cycle_unix = unix_now();

    const bool carrier[2] = {outcome.rig_a_receiving, outcome.rig_b_receiving};
    // The exchange stands first because || would skip it after a true operand, and the flag would
    // then survive into the next cycle and report the same change twice.
    bool changed = std::exchange(holder_changed_, false) || m.held != held ||
                   m.held_by_input != outcome.held_by_input || port_busy_ != port_busy ||
                   m.identifying != outcome.identifying;
    for (const Rig rig : {Rig::a, Rig::b}) {
        const int i = static_cast<int>(rig);
        // Keyed is read from the data bits the cycle puts out, not from the carriers, so a held or
        // timed-out transmitter counts as its bit stands.
        const bool keyed = outcome.data() & rig_wiring::key(rig);
        const bool timed_out = timed_out_bits & rig_wiring::key(rig);
        const CarrierState& state = outcome.carrier[i];
        // Each comparison needs the old value, so the assignments come after it.
        changed = changed || m.carrier[i] != carrier[i] || m.keyed[i] != keyed || m.timed_out[i] != timed_out ||
                  m.acted_on[i] != state.acted_on || m.locked_out[i] != state.locked_out ||
                  delayed_[i] != state.delayed;
        m.carrier[i] = carrier[i];
        m.keyed[i] = keyed;
        m.timed_out[i] = timed_out;
        const bool owed = outcome.id_owing & rig_wiring::key(rig);
        changed = changed || m.id_owed[i] != owed;
        m.id_owed[i] = owed;
        m.acted_on[i] = state.acted_on;
        m.locked_out[i] = state.locked_out;
        delayed_[i] = state.delayed;
    }
    m.identifying = outcome.identifying;
    // An ID whose every transmitter was held meanwhile went out on none.
    if (outcome.id_event && outcome.id_event->kind == IdEvent::Kind::sent && outcome.id_event->keys)
        ++m.ids;
    // Re-arming arrives in the same list and must not count as another time-out.
    for (const TimeOutEvent& event : outcome.time_out_events)
        if (event.kind == TimeOutEvent::Kind::timed_out)
            ++m.time_outs[static_cast<int>(event.rig)];
    m.held = held;
    m.held_by_input = outcome.held_by_input;
    port_busy_ = port_busy;
    return changed;
}

void LinkReport::port_lost(const std::string& holder)
{
    metrics_.port_reachable = false;
    // The status line always has somebody to name, even where the kernel names nobody.
    holder_ = holder.empty() ? "another program" : holder;
}

void LinkReport::port_reached()
{
    metrics_.port_reachable = true;
    holder_.clear();
}

std::string LinkReport::status_line() const
{
    const LinkMetrics& m = metrics_;
    std::string line = m.device.empty() ? "" : m.adapter + ", " + m.device + ": ";
    if (!m.port_reachable)
        line += "port " + m.port + " unreachable, held by " + holder_ + ": the link is down; last seen: ";
    for (int rig = 0; rig < 2; ++rig) {
        std::string state;
        // Several words may apply, as in "receiving and keyed". Hang time is a carrier still acted
        // on after it has gone: with both flags true the rig is merely "receiving", and when the
        // carrier drops first it becomes "in hang time".
        for (const auto& [on, word] :
             {std::pair{m.carrier[rig], "receiving"}, std::pair{delayed_[rig], "in key-up delay"},
              std::pair{m.locked_out[rig], "locked out"}, std::pair{m.acted_on[rig] && !m.carrier[rig], "in hang time"},
              std::pair{m.keyed[rig], "keyed"}, std::pair{m.timed_out[rig], "timed out"}})
            if (on)
                state += (state.empty() ? "" : " and ") + std::string(word);
        line += std::string(rig ? ", rig B " : "rig A ") + (state.empty() ? "idle" : state);
    }
    if (m.held)
        line += "; transmitters held" +
                (m.held_by.empty() ? "" : " by " + m.held_by + " since " +
                                              local_time_text(static_cast<std::int64_t>(m.held_since_unix)));
    if (m.held_by_input)
        line += m.held ? "; also by the hold input" : "; transmitters held by the hold input";
    if (m.identifying)
        line += "; identifying";
    // This is the configured limit, not the time left.
    if (time_out_)
        line += "; time-out " + std::to_string(time_out_->count()) + " s";
    if (m.port_hold != PortHold::not_the_drivers)
        line += m.port_hold == PortHold::exclusive ? "; port held exclusively" : "; port shared";
    // A lost port has been named at the head of the line already, so busy would only say it again.
    if (port_busy_ && m.port_reachable)
        line += "; port busy";
    line += heartbeat_bit_ ? "; heartbeat bit " + std::to_string(*heartbeat_bit_) : std::string("; no heartbeat");
    return line;
}

}  // namespace morvane
