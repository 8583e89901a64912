// What the top of the page says of the link, in words, as `systemctl
// status` would: running, held (and why), the port busy, stopped, failing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "journal_reading.h"
#include "status_reading.h"

namespace dashboard {

struct LinkState {
    enum class Kind { running, held, busy, stopped, failing };
    Kind kind;
    std::string words;  // one sentence, not yet escaped
    // Running: the status file is fresh, its last cycle within this long.
    static constexpr double fresh_seconds = 15;
};

const char* kind_name(LinkState::Kind kind);

// `status`: the status file as read (nullopt: it could not be); `path` its
// name, for the words.
LinkState link_state(const std::optional<Status>& status, const std::string& path, const LinkJournal& journal,
                     std::uint64_t now_usec);

// "2027-01-01 18:05:09", local time.
std::string local_time(std::uint64_t usec);

// The hold's reason as the journal's hold entry tells it: its message, and
// each of its own fields (a who, a why, a since) as "name: value".
std::string hold_reason(const std::optional<Status>& status, const LinkJournal& journal);
// Whether the status file tells both transmitters held: by the control
// operator, or by the hold input.
bool held(const Status& status);

}  // namespace dashboard
