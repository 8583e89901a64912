/*
 * Judges the link's state from the status file's figures and the journal's entries, and puts it
 * into one sentence. link_state tries its cases in a fixed order and the first that fits wins: a
 * failed start, a warning from the service manager, then, with a fresh status file and no logged
 * end, held, busy or running. Whatever is left is stopped, with the best reason at hand. held and
 * hold_reason serve the held case, and local_time writes the times.
 */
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
    // Reached only by a value outside the enum; a new Kind needs its own case above.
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

// Joins what is known with "; ": a hold message "Held" with a field WHY of "test", while the input
// holds too, gives "Held; WHY: test; held by the hold input", then any labels. After a resume the
// journal adds nothing.
std::string hold_reason(const std::optional<Status>& status, const LinkJournal& journal)
{
    std::string reason;
    if (journal.last_hold && journal.last_hold->event == "hold") {
        reason = journal.last_hold->message;
        for (const auto& [name, value] : journal.last_hold->fields)
            reason += "; " + name + ": " + value;
    }
    if (status && status->on("morvane_held_by_input"))
        reason += (reason.empty() ? "" : "; ") + std::string("held by the hold input");
    // Labels of a hold's own figures in the status file (who holds).
    if (status)
        for (const Sample& s : status->samples)
            if (s.name.rfind("morvane_held", 0) == 0)
                for (const auto& [name, value] : s.labels)
                    reason += (reason.empty() ? "" : "; ") + name + ": " + value;
    return reason;
}

bool held(const Status& status)
{
    return status.on("morvane_held") || status.on("morvane_held_by_input");
}

LinkState link_state(const std::optional<Status>& status, const std::string& path, const LinkJournal& journal,
                     std::uint64_t now_usec)
{
    const double now = static_cast<double>(now_usec) / 1e6;
    // Unix time of the last cycle; 0 where the file tells none.
    const double last_cycle = status ? status->value("morvane_last_cycle_timestamp_seconds").value_or(0) : 0;
    // At 1000 a last cycle at 985 is fresh and one at 984 is not. Without a status the last cycle
    // is 0, so fresh also means that status can be dereferenced below.
    const bool fresh = last_cycle > 0 && now - last_cycle <= LinkState::fresh_seconds;
    // The journal's last word on Morvane: how it last started, ended or
    // failed, and the service manager's warnings since (a kill, the
    // watchdog), which come before the status file grows old.
    const std::optional<Entry>& last = journal.last_lifecycle;
    const Entry* trouble = nullptr;
    for (auto e = journal.latest.rbegin(); e != journal.latest.rend() && !trouble; ++e) {
        // From the newest entry back to the last lifecycle event: a warning older than that, such
        // as one before the latest start, no longer counts.
        if (last && e->usec < last->usec)
            break;
        // No event means the line is not one of Morvane's own; priority 4 is a warning, and lower
        // numbers are graver.
        if (e->event.empty() && e->priority <= 4)
            trouble = &*e;
    }
    if (last && failed(last->event))
        return {LinkState::Kind::failing,
                "Morvane is failing: " + last->message + " (" + local_time(last->usec) + ")"};
    if (trouble)
        return {LinkState::Kind::failing,
                "Morvane is failing: " + trouble->message + " (" + local_time(trouble->usec) + ")"};
    // A logged end overrules the file, which can still look fresh for up to 15 seconds after the
    // last cycle.
    if (fresh && !(last && last->event == "end")) {
        // Held is tested before busy, so a link that is both shows as held.
        if (held(*status)) {
            const std::string reason = hold_reason(status, journal);
            // Only a hold event gives a time to show; when the hold input alone holds, "since" is
            // left out.
            const bool told = journal.last_hold && journal.last_hold->event == "hold";
            return {LinkState::Kind::held, "Transmitters held" +
                                               (told ? " since " + local_time(journal.last_hold->usec) : "") +
                                               (reason.empty() ? "" : ": " + reason)};
        }
        if (journal.last_port && journal.last_port->event == "port-busy")
            return {LinkState::Kind::busy, "Port busy since " + local_time(journal.last_port->usec) + ": " +
                                               journal.last_port->message};
        // Where the file tells no start time, the present time stands in.
        const double started = status->value("morvane_start_time_seconds").value_or(now);
        return {LinkState::Kind::running,
                "Morvane is running, since " + local_time(static_cast<std::uint64_t>(started * 1e6)) + "."};
    }
    // The logged end is the most exact reason and comes first; then follow an unreadable file, a
    // file without a cycle, and a cycle too long ago.
    if (last && last->event == "end")
        return {LinkState::Kind::stopped,
                "Morvane is not running: it ended at " + local_time(last->usec) + ", " + last->message};
    if (!status)
        return {LinkState::Kind::stopped, "Morvane is not running: its status file " + path + " cannot be read."};
    if (last_cycle <= 0)
        return {LinkState::Kind::stopped, "Morvane is not running: its status file " + path + " tells no cycle."};
    return {LinkState::Kind::stopped, "Morvane is not running: its last control cycle was at " +
                                          local_time(static_cast<std::uint64_t>(last_cycle * 1e6)) + "."};
}

}  // namespace dashboard
