// Morvane as a systemd service (Type=notify): readiness, a one-line status
// and the watchdog's keep-alive, through libsystemd's sd_notify. Started by
// anything else (no NOTIFY_SOCKET), every call does nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace morvane {

class ServiceManager {
public:
    using Clock = std::chrono::steady_clock;

    // Reads NOTIFY_SOCKET and WATCHDOG_USEC once.
    ServiceManager();

    // READY=1: the port is found and the first cycle written.
    void ready();
    // STATUS=, sent only when it differs from the last one sent.
    void status(const std::string& line);
    // ERRNO=: the error that keeps the service from working, shown by
    // `systemctl status` beside the status line; 0 when it is over.
    void error(int number);
    // From every control cycle: WATCHDOG=1 at half the watchdog's interval,
    // so that a cycle that stops (hung, stopped) gets the service killed.
    void cycle_ran(Clock::time_point now);

private:
    const bool notifying_;
    const std::optional<Clock::duration> keep_alive_every_;
    std::optional<Clock::time_point> kept_alive_at_;
    std::string status_;
    int error_ = 0;
};

// Whether systemd started this process as a service (it gave the service
// manager's notification socket or an invocation ID): nobody sits in front
// of its window.
bool started_by_systemd();

}  // namespace morvane
