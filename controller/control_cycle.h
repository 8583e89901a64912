// The repeat control cycle as a rule of its own, without the window: from
// the status byte that a cycle read (and the time it was read) to what the
// cycle does, in the order it does it: the writes to the data register and
// the switches of the four lamps. The window's timer handler reads the
// port, runs this and carries the effects out one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "carrier_timing.h"
#include "courtesy_signal.h"
#include "hold_input.h"
#include "station_id.h"
#include "transmit_time_out.h"

namespace morvane {

// The lamps by their controls' names: rig A receiving, rig B receiving,
// rig A transmitting, rig B transmitting.
enum class LampName { Circle1, Circle2, Circle3, Circle4 };

// One effect of a cycle: a write to the data register, or a lamp switched.
struct Effect {
    enum class Kind { out, lamp };
    Kind kind;
    std::uint8_t data;  // out: the value written
    LampName lamp;      // lamp: which one,
    bool lit;           // and lit or dark

    static Effect out(std::uint8_t data) { return {Kind::out, data, LampName::Circle1, false}; }
    static Effect lamp_switch(LampName lamp, bool lit) { return {Kind::lamp, 0, lamp, lit}; }
    bool operator==(const Effect&) const = default;
};

// What one cycle decided.
struct CycleOutcome {
    // The real carriers, as the lamps and the log show them.
    bool rig_a_receiving = false;
    bool rig_b_receiving = false;
    // Each rig's carrier as the rule acted on it, rig A's first; what the
    // link's timing did with a carrier that did not key.
    CarrierState carrier[2];
    std::vector<CarrierEvent> carrier_events;
    // What the time-out did in this cycle, before any effect.
    std::vector<TimeOutEvent> time_out_events;
    // What the station identification began or ended in this cycle,
    // whether its trigger is in this cycle's writes, and the key bits of
    // the transmitters that owe an ID after it.
    std::optional<IdEvent> id_event;
    bool identifying = false;
    std::uint8_t id_owing = 0;
    // Whether the hold input holds the transmitters in this cycle, and
    // whether that differs from the last cycle (the first counts as unheld).
    bool held_by_input = false;
    bool hold_input_changed = false;
    // Whether the courtesy bit is in this cycle's writes.
    bool courtesy = false;
    // At most six: two lamps per carrier, two writes and two lamps; and a
    // lamp that shows a key of the ID.
    std::array<Effect, 7> effects{};
    std::size_t effect_count = 0;

    const Effect* begin() const { return effects.data(); }
    const Effect* end() const { return effects.data() + effect_count; }
    // The data register as the cycle leaves it: its last write.
    std::uint8_t data() const;
};

class ControlCycle {
public:
    using Clock = TransmitTimeOut::Clock;

    // With a time-out, a transmitter kept keyed that long is held released
    // (see TransmitTimeOut); with a heartbeat bit (2 to 7), that data bit is
    // 1 in every write of one cycle and 0 in every write of the next, so
    // that a retriggerable relay drops the keys when cycles stop; with a
    // link timing, the rule acts on the carriers as CarrierTiming makes
    // them. With station identification its trigger and keys are 1 in every
    // write while it sends (see StationId), and the red lamps show those
    // keys. A hold input holds as the operator's hold does, from the status
    // byte of the same cycle; a courtesy bit is 1 in every write while its
    // signal is on (see CourtesySignal). Without any the cycle is the plain
    // rule.
    explicit ControlCycle(std::optional<std::chrono::seconds> time_out, std::optional<int> heartbeat_bit = {},
                          const LinkTiming& timing = {}, std::optional<StationIdSettings> station_id = {},
                          std::optional<HoldInputSettings> hold_input = {},
                          std::optional<CourtesySettings> courtesy = {})
        : time_out_(time_out, timing.time_out_reset), heartbeat_(heartbeat_bit ? 1u << *heartbeat_bit : 0u),
          timing_(timing), hold_input_(hold_input)
    {
        if (station_id)
            station_id_.emplace(*station_id);
        if (courtesy)
            courtesy_.emplace(*courtesy);
    }

    // One cycle for `status`, read at `now`.
    CycleOutcome run(std::uint8_t status, Clock::time_point now);

    // The control operator's hold: while on, both transmitters get 0 for
    // their bits in every write, the same writes as ever, and their lamps
    // show them released; the carriers are read and shown as ever.
    void hold(bool on) { holding_ = on; }
    bool holding() const { return holding_; }
    // Whether the hold input held the transmitters in the last cycle.
    bool held_by_input() const { return held_by_input_; }

    // The data bits the time-out holds at 0 after the last cycle.
    std::uint8_t held() const { return time_out_.held(); }

private:
    // Adds the ID's bits to the writes that the rule decided, `held` the
    // key bits it keeps at 0, and its keys to the red lamps.
    void identify(CycleOutcome& c, std::uint8_t held, Clock::time_point now);

    TransmitTimeOut time_out_;
    const std::uint8_t heartbeat_;
    CarrierTiming timing_;
    std::uint8_t keys_ = 0;  // the key bits the last cycle left
    bool beat_ = false;
    bool holding_ = false;
    std::optional<StationId> station_id_;
    std::uint8_t id_keyed_ = 0;  // the keys the ID added in the last cycle
    const std::optional<HoldInputSettings> hold_input_;
    bool held_by_input_ = false;
    std::optional<CourtesySignal> courtesy_;
};

}  // namespace morvane
