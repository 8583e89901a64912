// One line of the log as the LogWriter queues it: the line as a terminal or
// a file gets it, and what the journal gets instead, when standard error is
// the journal: the line without its stamp as MESSAGE, and its fields.
#pragma once

#include <cstddef>
#include <string>
#include <vector>
#include <syslog.h>

#include "link_events.h"

namespace morvane {

struct LogEntry {
    // Whole, with its newline.
    std::string line;
    // Where MESSAGE begins in `line`: after a stamp of the line's own,
    // which the journal has a better one of.
    std::size_t message_from = 0;
    int priority = LOG_INFO;
    // None for lines that are not the link's events (Qt's messages).
    const LinkEvent* event = nullptr;
    // The rig the event is about ('A' or 'B'), or 0.
    char rig = 0;
    // More journal fields of the event, "NAME=value" each.
    std::vector<std::string> fields = {};
};

}  // namespace morvane
