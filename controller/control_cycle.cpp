#include "control_cycle.h"

#include "rig_wiring.h"

namespace morvane {

std::uint8_t CycleOutcome::data() const
{
    for (std::size_t i = effect_count; i-- > 0;)
        if (effects[i].kind == Effect::Kind::out)
            return effects[i].data;
    return 0;  // not reached: every cycle writes
}

// Each carrier switches its receive lamp; rig A's keys rig B (data 2, its
// transmit lamp Circle4), rig B's keys rig A (data 1, Circle3), and when
// both receive the second write leaves rig A keyed alone. Circle3 is
// darkened only when neither receives, so a cycle with rig A's carrier
// alone leaves it as it was. A transmitter held by the time-out, by the
// operator's hold or by the hold input gets 0 for its bit, and its lamp
// shows it released; a hold keeps its time-out from running. The
// receive lamps show the real carriers; the rest of the rule acts on the
// carriers as the link's timing makes them.
CycleOutcome ControlCycle::run(std::uint8_t status, Clock::time_point now)
{
    CycleOutcome c;
    auto effect = [&c](Effect e) { c.effects[c.effect_count++] = e; };
    Carriers carriers = timing_.cycle(status, keys_, now);
    c.carrier[0] = carriers.rig[0];
    c.carrier[1] = carriers.rig[1];
    c.carrier_events = std::move(carriers.events);
    c.rig_a_receiving = c.carrier[0].present;
    c.rig_b_receiving = c.carrier[1].present;
    effect(Effect::lamp_switch(LampName::Circle1, c.rig_a_receiving));
    effect(Effect::lamp_switch(LampName::Circle2, c.rig_b_receiving));
    const bool RigAReceiving = c.carrier[0].acted_on;
    const bool RigBReceiving = c.carrier[1].acted_on;
    c.held_by_input = hold_input_ && hold_input_active(*hold_input_, status);
    c.hold_input_changed = c.held_by_input != held_by_input_;
    held_by_input_ = c.held_by_input;
    const std::uint8_t hold_keys = holding_ || c.held_by_input ? rig_wiring::both_keys : 0;
    c.time_out_events = time_out_.cycle(RigAReceiving, RigBReceiving, now, hold_keys);
    const std::uint8_t held = time_out_.held() | hold_keys;
    const std::uint8_t keys_rig_b = rig_wiring::rig_b_key;
    const std::uint8_t keys_rig_a = rig_wiring::rig_a_key;
    if (RigAReceiving) {
        effect(Effect::out(static_cast<std::uint8_t>(keys_rig_b & ~held)));
        effect(Effect::lamp_switch(LampName::Circle4, !(held & keys_rig_b)));
    }
    if (RigBReceiving) {
        effect(Effect::out(static_cast<std::uint8_t>(keys_rig_a & ~held)));
        effect(Effect::lamp_switch(LampName::Circle3, !(held & keys_rig_a)));
    }
    if (!RigAReceiving) {
        effect(Effect::lamp_switch(LampName::Circle4, false));
        if (!RigBReceiving) {
            effect(Effect::lamp_switch(LampName::Circle3, false));
            effect(Effect::out(0));
        }
    }
    keys_ = c.data() & rig_wiring::both_keys;
    beat_ = !beat_;
    const std::uint8_t courtesy = courtesy_ ? courtesy_->cycle(c.carrier, keys_, now) : 0;
    c.courtesy = courtesy != 0;
    const std::uint8_t extra = static_cast<std::uint8_t>((beat_ ? heartbeat_ : 0) | courtesy);
    for (std::size_t i = 0; extra && i < c.effect_count; ++i)
        if (c.effects[i].kind == Effect::Kind::out)
            c.effects[i].data |= extra;
    if (station_id_)
        identify(c, held, now);
    return c;
}

namespace {

LampName transmit_lamp(Rig rig)
{
    return rig == Rig::a ? LampName::Circle3 : LampName::Circle4;
}

}  // namespace

// A pause begins once the courtesy signal has ended, so that an ID goes out
// after it rather than over it. A red lamp the rule switched this cycle is
// lit for a key of the ID; one it left as it was (rig A's, with rig A's
// carrier alone) is switched to the real key while the ID keys that
// transmitter and in the cycle after.
void ControlCycle::identify(CycleOutcome& c, std::uint8_t held, Clock::time_point now)
{
    const StationId::Cycle id =
        station_id_->cycle(c.data() & rig_wiring::both_keys, held, !c.rig_a_receiving && !c.rig_b_receiving && !c.courtesy,
                           now);
    c.id_event = id.event;
    c.identifying = id.bits != 0;
    c.id_owing = station_id_->owing();
    const std::uint8_t id_keys = id.bits & rig_wiring::both_keys;
    bool switched[2] = {};
    for (std::size_t i = 0; i < c.effect_count; ++i) {
        Effect& e = c.effects[i];
        if (e.kind == Effect::Kind::out)
            e.data |= id.bits;
        for (const Rig rig : {Rig::a, Rig::b})
            if (e.kind == Effect::Kind::lamp && e.lamp == transmit_lamp(rig)) {
                switched[static_cast<int>(rig)] = true;
                e.lit = e.lit || (id_keys & rig_wiring::key(rig));
            }
    }
    const std::uint8_t data = c.data();
    for (const Rig rig : {Rig::a, Rig::b})
        if (!switched[static_cast<int>(rig)] && ((id_keys | id_keyed_) & rig_wiring::key(rig)))
            c.effects[c.effect_count++] = Effect::lamp_switch(transmit_lamp(rig), data & rig_wiring::key(rig));
    id_keyed_ = id_keys;
}

}  // namespace morvane
