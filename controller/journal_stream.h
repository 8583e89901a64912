// The journal, when it is what standard error leads to: systemd names the
// stream it gives a service in JOURNAL_STREAM ("device:inode"), and a line
// sent to the journal's socket keeps its priority and fields, which the
// stream would flatten into text at one priority.
#pragma once

#include <string>

#include "log_entry.h"

namespace morvane {

// Whether `fd` is the stream JOURNAL_STREAM names (not merely inherited by
// a child whose standard error went elsewhere).
bool is_journal_stream(int fd);

// `entry` as one journal entry, SYSLOG_IDENTIFIER=morvane, sent on a
// datagram socket connected to the journal's, so that a journal that is not
// there (no socket, nobody reading it: a container, journald restarting)
// says so; libsystemd's sd_journal_sendv takes a missing socket for success.
// Returns why the journal did not take it ("/run/systemd/journal/socket:
// No such file or directory"), or "". For one thread at a time.
std::string send_to_journal(const LogEntry& entry);

}  // namespace morvane
