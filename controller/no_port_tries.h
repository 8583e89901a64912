// The tries in a row of a service that found no port. Each try is a start
// of Morvane that ends with status 1, for the service to start it again
// (Restart=on-failure, RestartSec=5s), so a port whose driver loads late is
// still found; the count, kept in the service's runtime directory across
// those starts (RuntimeDirectoryPreserve=restart), spaces them out: a try
// waits before it ends, so that the tries come 5, 10, 20, 40 s apart and
// then once a minute. The first try after the service was started (at boot,
// by the operator) never waits, nor does one that a stop ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace morvane {

struct NoPortTry {
    int number = 1;               // 1 for the first try in a row
    std::chrono::seconds wait{};  // before this try ends
    std::chrono::seconds next{};  // from its end to the next try: wait and the unit's RestartSec
};

// The service's runtime directory ($RUNTIME_DIRECTORY, under systemd), or
// empty: Morvane not run by a service that keeps one.
std::string service_runtime_directory();

// The spacing of try `number`.
NoPortTry no_port_try(int number);

// One more try in a row that found no port, counted in `directory`.
NoPortTry count_no_port_try(const std::string& directory);

// The tries in a row are over: a port was found, or the service stopped.
void forget_no_port_tries(const std::string& directory);

}  // namespace morvane
