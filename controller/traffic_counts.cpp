/*
 * Follows each rig's carrier from cycle to cycle: the first cycle with it stores a start time,
 * later ones may count one key-up, and the first cycle without it counts any kerchunk and returns
 * the finished span.
 */
#include "traffic_counts.h"

#include "cycle_time.h"

namespace morvane {

std::vector<CarrierSpan> TrafficCounts::cycle(const CycleOutcome& outcome, Clock::time_point now)
{
    std::vector<CarrierSpan> ended;
    for (const Rig rig : {Rig::a, Rig::b}) {
        const int i = static_cast<int>(rig);
        const CarrierState& carrier = outcome.carrier[i];
        const Rig other = rig == Rig::a ? Rig::b : Rig::a;
        if (carrier.present) {
            if (!since_[i]) {
                since_[i] = now;
                keyed_other_[i] = false;
            }
            // Counted once a carrier, when the other rig's key first goes out for it.
            if (!keyed_other_[i] && carrier.acted_on && (outcome.data() & rig_wiring::key(other))) {
                keyed_other_[i] = true;
                ++key_ups[i];
            }
        } else if (since_[i]) {
            // Measured up to the first cycle without the carrier: seen at 0 and 100 ms, gone at
            // 200 ms, it counts 200 ms.
            const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since_[i]);
            const bool kerchunk = !reached(*since_[i], now, kerchunk_below_);
            kerchunks[i] += kerchunk;
            ended.push_back({rig, length, keyed_other_[i], kerchunk});
            since_[i].reset();
        }
    }
    return ended;
}

}  // namespace morvane
