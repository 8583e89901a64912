// The dashboard's one page: the link's state in words, both rigs' lamps
// as Morvane's window shows them, the last day's time line, the figures
// for today and since the start, and the link's last journal entries.
// Everything that comes from the status file or the journal is escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "journal_reading.h"
#include "status_reading.h"

namespace dashboard {

struct PageInput {
    std::optional<Status> status;
    std::string status_path;
    LinkJournal journal;
    std::uint64_t now_usec = 0;
    std::uint64_t midnight_usec = 0;  // today's start, local time
    int refresh_seconds = 2;
};

std::string page(const PageInput& in);

}  // namespace dashboard
