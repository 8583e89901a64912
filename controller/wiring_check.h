// morvane-wiring: the wiring checked by hand on the real port. It shows
// each rig's carrier line live, as Morvane would count it (its polarity
// options applied), and keys one named rig for some seconds, then releases
// it: on the end of its time, and on SIGINT, SIGTERM, SIGHUP or SIGQUIT.
// It refuses while a Morvane drives the port (of any user: the port's lock),
// and holds the port's lock itself meanwhile.
#pragma once

#include <optional>

#include "options.h"
#include "rig_wiring.h"

namespace morvane {

struct WiringOptions {
    Options link;                         // --lpt, --invert-carrier, --heartbeat-bit
    std::optional<rig_wiring::Rig> key;   // --key A|B
    std::optional<int> seconds;           // --seconds S: the keying's length, or the watch's
};

inline constexpr int shortest_wiring_check_s = 1;
inline constexpr int longest_wiring_check_s = 60;
inline constexpr int default_key_s = 5;

// Runs the check; returns the exit status: 0 done (or ended by a signal),
// 1 no port or no library, or a release that another program's hold kept
// from the port; release_refused (5) while a Morvane runs.
int check_wiring(const WiringOptions& options);

}  // namespace morvane
