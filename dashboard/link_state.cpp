#include "link_state.h"

#include <ctime>

namespace dashboard {
namespace {

bool failed(const std::string& event)
{
    return event == "no-port" || event == "library-missing";
}

}  // namespace

const char* kind_name(LinkState::Kind kind)
{
    switch (kind) {
    case LinkState::Kind::running: return "running";
    case LinkState::Kind::held: return "held";
    case LinkState::Kind::busy: return "busy";
    case LinkState::Kind::stopped: return "stopped";
    case LinkState::Kind::failing: return "failing";
    }
    return "";
}

std::string local_time(std::uint64_t usec)
{
    const std::time_t seconds = static_cast<std::time_t>(usec / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string hold_reason(const std::optional<Status>& status, const LinkJournal& journal)
{
    std::string reason;
    if (journal.last_hold && journal.last_hold->event == "hold") {
        reason = journal.last_hold->message;
        for (const auto& [name, value] : journal.last_hold->fields)
            reason += "; " + name + ": " + value;
    }
    // Labels of a hold's own figure in the status file, whatever it is named.
    if (status)
        for (const Sample& s : status->samples)
            if (s.name.rfind("morvane_hold", 0) == 0)
                for (const auto& [name, value] : s.labels)
                    reason += (reason.empty() ? "" : "; ") + name + ": " + value;
    return reason;
}

LinkState link_state(const std::optional<Status>& status, const std::string& path, const LinkJournal& journal,
                     std::uint64_t now_usec)
{
    const double now = static_cast<double>(now_usec) / 1e6;
    const std::optional<double> last_cycle = status ? status->value("morvane_last_cycle_timestamp_seconds") : std::nullopt;
    const bool fresh = last_cycle && now - *last_cycle <= LinkState::fresh_seconds;
    if (fresh) {
        if (status->on("morvane_held")) {
            const std::string reason = hold_reason(status, journal);
            return {LinkState::Kind::held, "Transmitters held" + (reason.empty() ? "" : ": " + reason)};
        }
        if (journal.last_port && journal.last_port->event == "port-busy")
            return {LinkState::Kind::busy, "Port busy since " + local_time(journal.last_port->usec) + ": " +
                                               journal.last_port->message};
        const double started = status->value("morvane_start_time_seconds").value_or(now);
        return {LinkState::Kind::running,
                "Morvane is running, since " + local_time(static_cast<std::uint64_t>(started * 1e6)) + "."};
    }
    // Not running: why, from the journal's last word on it.
    const std::optional<Entry>& last = journal.last_lifecycle;
    if (last && failed(last->event))
        return {LinkState::Kind::failing,
                "Morvane is failing: " + last->message + " (" + local_time(last->usec) + ")"};
    for (auto e = journal.latest.rbegin(); e != journal.latest.rend(); ++e) {
        if (last && e->usec < last->usec)
            break;
        if (e->event.empty() && e->priority <= 4)
            return {LinkState::Kind::failing, "Morvane is failing: " + e->message + " (" + local_time(e->usec) + ")"};
    }
    if (last && last->event == "end")
        return {LinkState::Kind::stopped,
                "Morvane is not running: it ended at " + local_time(last->usec) + ", " + last->message};
    if (!status)
        return {LinkState::Kind::stopped, "Morvane is not running: its status file " + path + " cannot be read."};
    if (!last_cycle)
        return {LinkState::Kind::stopped, "Morvane is not running: its status file " + path + " tells no cycle."};
    return {LinkState::Kind::stopped, "Morvane is not running: its last control cycle was at " +
                                          local_time(static_cast<std::uint64_t>(*last_cycle * 1e6)) + "."};
}

}  // namespace dashboard
