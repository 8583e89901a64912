// morvane_catalog SOURCE OUTPUT: journald's catalog of Morvane's events,
// made from SOURCE (link_events.catalog, each entry under "-- NAME") and
// the list of events: each name becomes its MESSAGE_ID, with Defined-By and
// Support after the Subject. Every event must have an entry and every entry
// an event; else nothing is written and the status is 1.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "link_events.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE OUTPUT\n", argv[0]);
        return 2;
    }
    std::map<std::string, const morvane::LinkEvent*> events;
    for (const morvane::LinkEvent* event : morvane::link_events::all)
        events[event->name] = event;

    std::ifstream source(argv[1]);
    std::ostringstream out;
    out << "# Morvane's events, made from link_events.catalog and link_events.h.\n";
    std::map<std::string, bool> entered;
    int failures = 0;
    bool in_entry = false;
    for (std::string line; std::getline(source, line);) {
        if (line.starts_with("-- ")) {
            const std::string name = line.substr(3);
            const auto event = events.find(name);
            if (event == events.end()) {
                std::fprintf(stderr, "%s: '%s' is no event of link_events.h\n", argv[1], name.c_str());
                ++failures;
            } else if (entered[name]) {
                std::fprintf(stderr, "%s: '%s' has two entries\n", argv[1], name.c_str());
                ++failures;
            }
            entered[name] = true;
            out << "-- " << (event == events.end() ? name : event->second->message_id) << '\n';
            in_entry = true;
        } else if (in_entry) {
            out << line << '\n';
            if (line.starts_with("Subject: "))
                out << "Defined-By: morvane\nSupport: man:morvane(1)\n\n";
        }
    }
    for (const auto& [name, event] : events)
        if (!entered[name]) {
            std::fprintf(stderr, "%s: no entry for the event '%s'\n", argv[1], name.c_str());
            ++failures;
        }
    if (!source.eof() || failures)
        return 1;
    std::ofstream(argv[2]) << out.str();
    return 0;
}
