/*
 * Reports each outage once when it starts to count and once when it ends.
 */
#include "port_reach.h"

namespace morvane {

PortReach::Change PortReach::cycle(bool busy, Clock::time_point now)
{
    if (!busy) {
        busy_since_.reset();
        const bool was_lost = lost_;
        lost_ = false;
        return was_lost ? Change::back : Change::none;
    }
    if (!busy_since_)
        busy_since_ = now;
    // A span of exactly 3 seconds is not lost yet.
    if (lost_ || now - *busy_since_ <= unreachable_after)
        return Change::none;
    lost_ = true;
    return Change::lost;
}

}  // namespace morvane
