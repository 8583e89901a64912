// The link's entries in the journal, as Morvane's service leaves them there
// (its events with MORVANE_EVENT= and their fields, link_events.h; systemd's
// own lines about the unit), read through sd-journal: the system's journal,
// or a directory of journal files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dashboard {

// One entry, with the fields the page shows.
struct Entry {
    std::uint64_t usec = 0;  // realtime, microseconds since the epoch
    int priority = 6;
    std::string event;  // MORVANE_EVENT, or "" for a line that is not Morvane's event
    std::string rig;    // MORVANE_RIG
    std::string message;
    // Every other MORVANE_* field, by its name without the prefix.
    std::map<std::string, std::string> fields;
};

struct LinkJournal {
    bool opened = false;
    std::string error;          // why it could not be opened
    std::vector<Entry> day;     // Morvane's events since `since`, oldest first, without their messages
    std::vector<Entry> latest;  // the last entries of the link, oldest first
    // The last entry of each of these kinds, however old: the operator's
    // hold; how Morvane last started, ended or failed; the port's being busy.
    std::optional<Entry> last_hold;       // hold or resume
    std::optional<Entry> last_lifecycle;  // start, end, no-port, library-missing
    std::optional<Entry> last_port;       // port-busy or port-back
};

// From the journal (files in `directory`, or the system's), the day since
// `since_usec` and the `latest` entries of the unit `unit`.
LinkJournal read_link_journal(const std::optional<std::string>& directory, const std::string& unit,
                              std::uint64_t since_usec, std::size_t latest);

}  // namespace dashboard
