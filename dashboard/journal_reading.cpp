/*
 * Reads a unit's entries from the systemd journal into a LinkJournal, all through one handle. Each
 * step sets the handle's matches, seeks and then reads, and since matches stay until they are
 * flushed, the order of steps matters. The day is read forward as short entries, and the latest
 * entries backward as whole ones under the same matches. Then the last hold, lifecycle and port
 * events are each looked up from the tail under matches of their own.
 */
#include "journal_reading.h"

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace dashboard {
namespace {

// Lets the unique_ptr close the journal however the reading ends.
struct Closer {
    void operator()(sd_journal* j) const { sd_journal_close(j); }
};
using Journal = std::unique_ptr<sd_journal, Closer>;

// No field the page shows needs more; a flood of text stays out of memory.
constexpr std::size_t field_limit = 4096;

std::string field(sd_journal* j, const char* name)
{
    // The journal hands out "NAME=value", so the name and its equals sign are cut off: from
    // "MORVANE_RIG=A" 12 characters go and "A" is left. A missing field and an empty value both
    // give "".
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(j, name, &data, &length) < 0)
        return {};
    const std::size_t prefix = std::strlen(name) + 1;
    return length > prefix ? std::string(static_cast<const char*>(data) + prefix, length - prefix) : std::string();
}

// The link's entries: the unit's own, and the service manager's about it.
void match_unit(sd_journal* j, const std::string& unit)
{
    // Reads as: the unit's own entries, or those with UNIT= and _PID=1. Any process can write a
    // UNIT= field, so the second match keeps that half to the service manager.
    sd_journal_flush_matches(j);
    const std::string own = "_SYSTEMD_UNIT=" + unit, about = "UNIT=" + unit;
    sd_journal_add_match(j, own.c_str(), 0);
    sd_journal_add_disjunction(j);
    sd_journal_add_match(j, about.c_str(), 0);
    sd_journal_add_match(j, "_PID=1", 0);
}

void match_events(sd_journal* j, const std::string& unit, std::initializer_list<const char*> events)
{
    // Matches on the same field are alternatives and different fields must all hold: any of these
    // events, and from this unit.
    sd_journal_flush_matches(j);
    for (const char* event : events) {
        const std::string match = std::string("MORVANE_EVENT=") + event;
        sd_journal_add_match(j, match.c_str(), 0);
    }
    const std::string own = "_SYSTEMD_UNIT=" + unit;
    sd_journal_add_match(j, own.c_str(), 0);
}

Entry short_entry(sd_journal* j)
{
    Entry e;
    sd_journal_get_realtime_usec(j, &e.usec);
    e.event = field(j, "MORVANE_EVENT");
    e.rig = field(j, "MORVANE_RIG");
    return e;
}

Entry whole_entry(sd_journal* j)
{
    Entry e = short_entry(j);
    e.message = field(j, "MESSAGE");
    const std::string priority = field(j, "PRIORITY");
    // Anything but a single digit from 0 to 7 leaves the default priority.
    if (priority.size() == 1 && priority[0] >= '0' && priority[0] <= '7')
        e.priority = priority[0] - '0';
    const void* data = nullptr;
    std::size_t length = 0;
    SD_JOURNAL_FOREACH_DATA(j, data, length)
    {
        const std::string_view text(static_cast<const char*>(data), length);
        static constexpr std::string_view prefix = "MORVANE_";
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || text.substr(0, prefix.size()) != prefix)
            continue;
        // "MORVANE_KEY_UP=1" is stored as "1" under "KEY_UP". The event and the rig have members
        // of their own and are left out.
        const std::string name(text.substr(prefix.size(), equals - prefix.size()));
        if (name != "EVENT" && name != "RIG")
            e.fields[name] = std::string(text.substr(equals + 1));
    }
    return e;
}

std::optional<Entry> last_entry(sd_journal* j)
{
    // Seeking to the tail selects no entry yet; the step back reaches the newest one that matches.
    // No match and a failed read both give nullopt.
    sd_journal_seek_tail(j);
    if (sd_journal_previous(j) <= 0)
        return std::nullopt;
    return whole_entry(j);
}

}  // namespace

LinkJournal read_link_journal(const std::optional<std::string>& directory, const std::string& unit,
                              std::uint64_t since_usec, std::size_t latest)
{
    LinkJournal out;
    sd_journal* opened = nullptr;
    const int r = directory ? sd_journal_open_directory(&opened, directory->c_str(), 0)
                            : sd_journal_open(&opened, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM);
    if (r < 0) {
        // sd-journal returns the negated errno value.
        out.error = std::strerror(-r);
        return out;
    }
    const Journal j(opened);
    out.opened = true;
    sd_journal_set_data_threshold(j.get(), field_limit);

    // The day: Morvane's own events alone, by the fields that draw them.
    match_unit(j.get(), unit);
    sd_journal_seek_realtime_usec(j.get(), since_usec);
    while (sd_journal_next(j.get()) > 0) {
        Entry e = short_entry(j.get());
        // The service manager's lines match as well but carry no event, so they are dropped from
        // the day.
        if (e.usec < since_usec || e.event.empty())
            continue;
        // Stored under the same short names as in whole_entry, which make_day looks up.
        for (const char* name : {"MORVANE_KEY_UP", "MORVANE_KERCHUNK"})
            if (const std::string value = field(j.get(), name); !value.empty())
                e.fields[name + std::strlen("MORVANE_")] = value;
        out.day.push_back(std::move(e));
    }

    // The unit's matches still hold, so the service manager's lines are included here. The walk
    // goes from the newest back, hence the reversal after it.
    sd_journal_seek_tail(j.get());
    for (std::size_t n = 0; n < latest && sd_journal_previous(j.get()) > 0; ++n)
        out.latest.push_back(whole_entry(j.get()));
    std::reverse(out.latest.begin(), out.latest.end());

    match_events(j.get(), unit, {"hold", "resume"});
    out.last_hold = last_entry(j.get());
    match_events(j.get(), unit, {"start", "end", "no-port", "library-missing"});
    out.last_lifecycle = last_entry(j.get());
    match_events(j.get(), unit, {"port-busy", "port-back"});
    out.last_port = last_entry(j.get());
    return out;
}

}  // namespace dashboard
