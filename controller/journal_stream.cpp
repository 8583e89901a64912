#include "journal_stream.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvane {
namespace {

constexpr const char* journal_socket = "/run/systemd/journal/socket";

// The journal's native protocol: NAME=VALUE and a newline, or, for a value
// that holds a newline, NAME, a newline, the value's length as 64 bits
// little-endian, the value and a newline.
void add_field(std::string& datagram, std::string_view name, std::string_view value)
{
    datagram += name;
    if (value.find('\n') == std::string_view::npos) {
        datagram += '=';
    } else {
        datagram += '\n';
        for (int i = 0; i < 8; ++i)
            datagram += static_cast<char>(static_cast<std::uint64_t>(value.size()) >> (8 * i) & 0xff);
    }
    datagram += value;
    datagram += '\n';
}

// The socket connected to the journal's, kept from one entry to the next;
// -1 while there is none.
int connected = -1;

// Why no socket could be connected, or "".
std::string connect_to_journal()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, journal_socket, sizeof address.sun_path - 1);
    connected = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (connected >= 0 && connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return {};
    const int error = errno;
    if (connected >= 0)
        close(connected);
    connected = -1;
    return std::string(journal_socket) + ": " + std::strerror(error);
}

}  // namespace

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

std::string send_to_journal(const LogEntry& entry)
{
    std::string_view message = std::string_view(entry.line).substr(entry.message_from);
    if (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    std::string datagram;
    add_field(datagram, "MESSAGE", message);
    add_field(datagram, "PRIORITY", std::to_string(entry.priority));
    add_field(datagram, "SYSLOG_IDENTIFIER", "morvane");
    if (entry.event) {
        add_field(datagram, "MESSAGE_ID", entry.event->message_id);
        add_field(datagram, "MORVANE_EVENT", entry.event->name);
    }
    if (entry.rig)
        add_field(datagram, "MORVANE_RIG", std::string(1, entry.rig));
    for (const std::string& field : entry.fields) {
        const std::string_view whole(field);
        const std::size_t equals = whole.find('=');
        add_field(datagram, whole.substr(0, equals), whole.substr(equals + 1));
    }
    // A journald started again has a socket of its own: connected anew once.
    std::string why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (connected < 0)
            if (why = connect_to_journal(); !why.empty())
                return why;
        ssize_t sent;
        do
            sent = send(connected, datagram.data(), datagram.size(), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent == static_cast<ssize_t>(datagram.size()))
            return {};
        const int error = sent < 0 ? errno : EMSGSIZE;
        why = std::string(journal_socket) + ": " + std::strerror(error);
        if (error != ECONNREFUSED && error != ENOTCONN && error != EPIPE)
            return why;
        close(connected);
        connected = -1;
    }
    return why;
}

}  // namespace morvane
