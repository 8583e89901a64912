/*
 * Decides in each cycle whether the IDer's trigger and the keys of the transmitters owing an ID go
 * out. note_keying stores when each rig's debt began, start turns debts that are due into a
 * sending ID, and cycle ends it after its length and clears the debts of the rigs it still keys.
 */
#include "station_id.h"

namespace morvane {
namespace {

using rig_wiring::Rig;

constexpr Rig rigs[] = {Rig::a, Rig::b};

}  // namespace

std::optional<StationId::Clock::time_point>& StationId::owes_since(Rig rig)
{
    return owes_since_[static_cast<int>(rig)];
}

std::uint8_t StationId::owing() const
{
    std::uint8_t keys = 0;
    for (const Rig rig : rigs)
        if (owes_since_[static_cast<int>(rig)])
            keys |= rig_wiring::key(rig);
    return keys;
}

void StationId::note_keying(std::uint8_t keyed, Clock::time_point now)
{
    for (const Rig rig : rigs)
        if ((keyed & rig_wiring::key(rig)) && !owes_since(rig))
            owes_since(rig) = now;
}

// The trigger drops for at least one cycle between two IDs, so that the
// IDer sees every one begin.
StationId::Cycle StationId::cycle(std::uint8_t keyed, std::uint8_t held, bool pause, Clock::time_point now)
{
    if (sending_) {
        // A rig held even for one cycle leaves this ID for good, keeps its debt and its old
        // deadline, while the trigger stays on for the full length.
        sending_->keys &= static_cast<std::uint8_t>(~held);
        if (now - sending_->since < settings_.length) {
            // What the ID keys goes out with the ID; the rest owes one.
            note_keying(keyed & static_cast<std::uint8_t>(~sending_->keys), now);
            return {static_cast<std::uint8_t>(trigger_ | sending_->keys), {}};
        }
        const std::uint8_t identified = sending_->keys;
        for (const Rig rig : rigs)
            if (identified & rig_wiring::key(rig))
                owes_since(rig).reset();
        sending_.reset();
        note_keying(keyed, now);
        return {0, IdEvent{IdEvent::Kind::sent, identified, false}};
    }
    note_keying(keyed, now);
    if (auto started = start(held, pause, now))
        return *started;
    return {};
}

std::optional<StationId::Cycle> StationId::start(std::uint8_t held, bool pause, Clock::time_point now)
{
    const std::uint8_t free = owing() & static_cast<std::uint8_t>(~held);
    bool due = false;
    bool polite = false;
    for (const Rig rig : rigs) {
        if (!(free & rig_wiring::key(rig)))
            continue;
        const Clock::time_point deadline = *owes_since(rig) + settings_.every;
        // With `every` at 60 s and a first keying at 0 s, a pause suffices from 30 s and none is
        // needed from 60 s. One rig that is due takes along every other free rig that owes.
        due = due || now >= deadline;
        polite = polite || now >= deadline - polite_window;
    }
    if (!due && !(pause && polite))
        return std::nullopt;
    sending_ = Sending{now, free};
    return Cycle{static_cast<std::uint8_t>(trigger_ | free), IdEvent{IdEvent::Kind::started, free, pause}};
}

}  // namespace morvane
