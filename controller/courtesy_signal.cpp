#include "courtesy_signal.h"

#include "cycle_time.h"

namespace morvane {

// The signal is on in the first cycle after the over however short the
// courtesy time, and in each cycle after it until that time is reached.
std::uint8_t CourtesySignal::cycle(const CarrierState (&carriers)[2], std::uint8_t keys, Clock::time_point now)
{
    bool keying = false;
    bool hanging = false;
    for (const CarrierState& carrier : carriers) {
        keying = keying || (carrier.acted_on && carrier.present);
        hanging = hanging || carrier.hanging();
    }
    keys &= rig_wiring::both_keys;
    if (keying_ && !keying && hanging && keys)
        since_ = now;
    // An over that a hold or the time-out kept off the air keyed nothing.
    keying_ = keying && keys;
    if (since_ && !keying && keys && (now == *since_ || !reached(*since_, now, settings_.length)))
        return bit_;
    since_.reset();
    return 0;
}

}  // namespace morvane
