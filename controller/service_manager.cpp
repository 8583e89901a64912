/*
 * Passes the service's state to systemd through sd_notify. The constructor settles once whether
 * there is a socket and a watchdog; status() and error() then send only what differs from their
 * last message, and cycle_ran() limits its own rate.
 */
#include "service_manager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

namespace morvane {
namespace {

std::optional<ServiceManager::Clock::duration> watchdog_interval()
{
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0)
        return std::nullopt;
    return std::chrono::duration_cast<ServiceManager::Clock::duration>(std::chrono::microseconds(usec));
}

}  // namespace

// keep_alive_every_ reads notifying_, so notifying_ must stay declared before it in the class.
ServiceManager::ServiceManager()
    : notifying_(std::getenv("NOTIFY_SOCKET") != nullptr),
      keep_alive_every_(notifying_ ? watchdog_interval() : std::nullopt)
{
}

void ServiceManager::ready()
{
    if (notifying_)
        sd_notify(0, "READY=1");
}

void ServiceManager::status(const std::string& line)
{
    if (!notifying_ || line == status_)
        return;
    status_ = line;
    sd_notify(0, ("STATUS=" + line).c_str());
}

void ServiceManager::error(int number)
{
    if (!notifying_ || number == error_)
        return;
    error_ = number;
    sd_notify(0, ("ERRNO=" + std::to_string(number)).c_str());
}

void ServiceManager::cycle_ran(Clock::time_point now)
{
    // The first cycle sends at once. With an interval of 10 s, cycles in the next 5 s send
    // nothing.
    if (!keep_alive_every_ || (kept_alive_at_ && now - *kept_alive_at_ < *keep_alive_every_ / 2))
        return;
    kept_alive_at_ = now;
    sd_notify(0, "WATCHDOG=1");
}

bool started_by_systemd()
{
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

}  // namespace morvane
