#include "transmit_time_out.h"

namespace morvane {

void TransmitTimeOut::cycle(bool rig_a_receiving, bool rig_b_receiving)
{
    if (!limit_)
        return;
    const Clock::time_point now = Clock::now();
    update(rig_a_, now, rig_b_receiving, rig_b_receiving);
    update(rig_b_, now, rig_a_receiving, rig_a_receiving && !rig_b_receiving);
}

// `keying_carrier`: the carrier that keys this transmitter is present;
// `keyed`: the control cycle would leave this transmitter keyed.
void TransmitTimeOut::update(Transmitter& transmitter, Clock::time_point now, bool keying_carrier, bool keyed)
{
    if (held_bits_ & transmitter.bit) {
        if (keying_carrier)
            return;
        held_bits_ &= ~transmitter.bit;
        log_.re_armed(transmitter.rig);
    }
    if (!keyed) {
        transmitter.keyed_since.reset();
        return;
    }
    if (!transmitter.keyed_since) {
        transmitter.keyed_since = now;
    } else if (now - *transmitter.keyed_since >= *limit_) {
        transmitter.keyed_since.reset();
        held_bits_ |= transmitter.bit;
        log_.timed_out(transmitter.rig, *limit_);
    }
}

}  // namespace morvane
