// How long the end of Morvane, and the release after it, may wait on each
// thing: together well within the service's stop time, so that the release
// runs however the main process ended.
#pragma once

#include <chrono>

namespace morvane {

// Morvane's own release at its end, for a port that another program holds.
inline constexpr std::chrono::milliseconds end_release_wait{500};
// The threads' last writes (the log's lines, the status file) at the end.
inline constexpr std::chrono::milliseconds last_writes_wait{300};
// morvane-release and morvane-wiring's release, for a port that another
// program holds ("held the port for a second" in the log line, "for a
// second" in morvane-wiring(1)).
inline constexpr std::chrono::seconds release_wait{1};

}  // namespace morvane
