/*
 * Decides whether a descriptor leads to the journal, and sends a log entry there as separate
 * fields instead of a line of text.
 */
#include "journal_stream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <vector>

namespace morvane {

bool is_journal_stream(int fd)
{
    const char* named = std::getenv("JOURNAL_STREAM");
    std::uintmax_t device = 0, inode = 0;
    // Both numbers must parse; an unset or malformed variable means no journal stream.
    if (!named || std::sscanf(named, "%ju:%ju", &device, &inode) != 2)
        return false;
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

bool send_to_journal(const LogEntry& entry)
{
    // Drops the stamp or program name in front; `message_from` must not exceed the line's length.
    std::string message = "MESSAGE=" + entry.line.substr(entry.message_from);
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    const std::string priority = "PRIORITY=" + std::to_string(entry.priority);
    std::vector<std::string> fields{std::move(message), priority, "SYSLOG_IDENTIFIER=morvane"};
    if (entry.event) {
        fields.push_back(std::string("MESSAGE_ID=") + entry.event->message_id);
        fields.push_back(std::string("MORVANE_EVENT=") + entry.event->name);
    }
    if (entry.rig)
        fields.push_back(std::string("MORVANE_RIG=") + entry.rig);
    std::vector<iovec> parts;
    // The parts point into the strings of `fields` without copying, so every field must be added
    // before this loop: a later push_back could move them.
    for (std::string& field : fields)
        parts.push_back({field.data(), field.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

}  // namespace morvane
