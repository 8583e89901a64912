// The journal, when it is what standard error leads to: systemd names the
// stream it gives a service in JOURNAL_STREAM ("device:inode"), and a line
// sent there through libsystemd keeps its priority and fields, which the
// stream would flatten into text at one priority.
#pragma once

#include "log_entry.h"

namespace morvane {

// Whether `fd` is the stream JOURNAL_STREAM names (not merely inherited by
// a child whose standard error went elsewhere).
bool is_journal_stream(int fd);

// `entry` as one journal entry, SYSLOG_IDENTIFIER=morvane; false when the
// journal could not take it.
bool send_to_journal(const LogEntry& entry);

}  // namespace morvane
